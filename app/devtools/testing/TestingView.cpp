/*
 * Assembles the testing panel: it creates one state, makes a row for each slot in testingRowOrder,
 * stacks the rows in a scrolled column and then attaches the image popover to the image tests row.
 * Every row gets references to the same state and services, which is how a value set in one row
 * reaches another. The panel owns the rows through its map, while the column only displays them.
 */
#include "app/devtools/testing/TestingView.h"

#include "app/devtools/testing/AccessibilityClickRow.h"
#include "app/devtools/testing/DesktopTaskRow.h"
#include "app/devtools/testing/ElementDumpRow.h"
#include "app/devtools/testing/GeneralToolsRow.h"
#include "app/devtools/testing/HiddenElementsRow.h"
#include "app/devtools/testing/ImagePopover.h"
#include "app/devtools/testing/ImageTestsRow.h"
#include "app/devtools/testing/ModelChatRow.h"
#include "app/devtools/testing/PageScriptClickRow.h"
#include "app/devtools/testing/PlannerGoalRow.h"
#include "app/devtools/testing/SaveSubtabScreenshotsRow.h"
#include "app/devtools/testing/ScriptEditorRow.h"
#include "app/devtools/testing/ScriptRunnerRow.h"
#include "app/devtools/testing/SetOfMarksRow.h"
#include "app/devtools/testing/SubtabRow.h"

namespace kv::app {

// Rows keep references into services_ and state_, so both must exist before the first makeRow
// call. They are declared ahead of rows_, which also means they are destroyed after the rows.
TestingView::TestingView(TestingServices services)
    : services_(std::move(services)), state_(TestingViewState::create()),
      column_(Gtk::ORIENTATION_VERTICAL, 6) {
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    column_.set_margin_bottom(10);
    for (const auto slot : testingRowOrder) {
        auto row = makeRow(slot);
        // The script editor takes a share of the spare height; the other rows keep their natural
        // height.
        column_.pack_start(*row,
                           slot == TestingRowSlot::scriptEditor ? Gtk::PACK_EXPAND_WIDGET : Gtk::PACK_SHRINK);
        // Moving the unique_ptr hands over ownership but leaves the widget at the same address, so
        // the column's link to it stays valid.
        rows_[slot] = std::move(row);
    }
    // The flexible space under the last row.
    column_.pack_start(spacer_, Gtk::PACK_EXPAND_WIDGET);
    add(column_);
    // Must follow the loop: row() looks the slot up with at(), which throws when the map has no
    // such entry.
    imagePopover_ = std::make_unique<ImagePopover>(*state_, row(TestingRowSlot::imageTests));
    show_all();
}

TestingView::~TestingView() {
    // The popover goes before the row it points at.
    imagePopover_.reset();
}

// Each slot in the enum has its own case, so the placeholder at the end serves only a value
// without one. A new slot needs a case here, a name in toString and an entry in testingRowOrder to
// appear as a real row.
std::unique_ptr<TestingRow> TestingView::makeRow(TestingRowSlot slot) {
    switch (slot) {
    case TestingRowSlot::generalTools:
        return std::make_unique<GeneralToolsRow>(*state_, services_);
    case TestingRowSlot::scriptEditor:
        return std::make_unique<ScriptEditorRow>(*state_, services_);
    case TestingRowSlot::scriptRunners:
        return std::make_unique<ScriptRunnerRow>(*state_, services_);
    case TestingRowSlot::elementDump:
        return std::make_unique<ElementDumpRow>(*state_, services_);
    case TestingRowSlot::imageTests:
        return std::make_unique<ImageTestsRow>(*state_, services_);
    case TestingRowSlot::hiddenElements:
        return std::make_unique<HiddenElementsRow>(*state_, services_);
    case TestingRowSlot::setOfMarks:
        return std::make_unique<SetOfMarksRow>(*state_, services_);
    case TestingRowSlot::plannerGoal:
        return std::make_unique<PlannerGoalRow>(*state_, services_);
    case TestingRowSlot::modelChat:
        return std::make_unique<ModelChatRow>(*state_, services_);
    case TestingRowSlot::accessibilityClick:
        return std::make_unique<AccessibilityClickRow>(*state_, services_);
    case TestingRowSlot::pageScriptClick:
        return std::make_unique<PageScriptClickRow>(*state_, services_);
    case TestingRowSlot::subtabs:
        return std::make_unique<SubtabRow>(*state_, services_);
    case TestingRowSlot::saveSubtabScreenshots:
        return std::make_unique<SaveSubtabScreenshotsRow>(*state_, services_);
    case TestingRowSlot::desktopTask:
        return std::make_unique<DesktopTaskRow>(*state_, services_);
    }
    return std::make_unique<TestingRowPlaceholder>(*state_, services_, slot);
}

} // namespace kv::app
