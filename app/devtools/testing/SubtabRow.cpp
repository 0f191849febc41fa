/*
 * Builds two entries bound to the panel's state and a button that parses their text into a plan
 * for the sub-tab fan-out.
 */
#include "app/devtools/testing/SubtabRow.h"

#include "app/devtools/testing/PanelControls.h"
#include "app/devtools/testing/SubtabFanOut.h"
#include "app/services/Logger.h"

namespace kv::app {

SubtabRow::SubtabRow(TestingViewState& state, TestingServices& services) : TestingRow(state, services) {
    addText(*this, "Num subtabs");
    addBoundEntry(*this, state_.numSubtabs, "Num subtabs");
    addText(*this, "Min wait (us)");
    addBoundEntry(*this, state_.microsecondsWaitAfterSubtabCreation, "Min wait (us)");
    addButton("Create", [this] { startSubtabTest(); });
}

void SubtabRow::startSubtabTest() {
    // State is read at the click, so the latest edits count. The screenshot choice has no control
    // in this row; it comes from the shared state.
    auto plan =
        parseSubtabFields(state_.numSubtabs.get(), state_.microsecondsWaitAfterSubtabCreation.get(),
                          state_.saveSubtabScreenshots.get() ? SaveScreenshots::yes : SaveScreenshots::no);
    if (!plan) {
        Logger::error(std::string(describe(plan.error())));
        return;
    }
    startSubtabFanOut(state_, services_, *plan);
}

} // namespace kv::app
