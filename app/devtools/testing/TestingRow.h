#pragma once
// The rows of the testing panel, top to bottom. Each row is a widget class of its own file, made
// from the panel's state and services and kept by the panel; a row keeps references to both.
#include "app/devtools/testing/TestingServices.h"
#include "app/devtools/testing/TestingViewState.h"

#include <gtkmm/box.h>
#include <gtkmm/button.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace kv::app {

enum class TestingRowSlot {
    generalTools,          // "Reset onboarding" … "Inspect Webview" (GeneralToolsRow)
    scriptEditor,          // the editor of testingCode (ScriptEditorRow)
    scriptRunners,         // "Run JS", "Run S1", "Run Sys2", "Special Action" (ScriptRunnerRow)
    elementDump,           // "Print HTML element id, class, aria labels, coordinates" (ElementDumpRow)
    imageTests,            // "SS" … "OCR+SS"; the image popover's anchor
    hiddenElements,        // "Dupes", "Hidden HTML", "Interactable aria-hidden"
    setOfMarks,            // selection, threshold, "SoM", "Show obs"
    plannerGoal,           // goal picker, query
    modelChat,             // model picker, query, feature menu
    accessibilityClick,    // concept, run, result block
    pageScriptClick,       // identifier, run, "CP", "CP2"
    subtabs,               // "Num subtabs", "Min wait (us)", "Create"
    saveSubtabScreenshots, // the toggle "Save screenshot to desktop"
    desktopTask,           // instruction, loop, "Run on desktop", outcome (DesktopTaskRow)
};

inline constexpr std::array<TestingRowSlot, 14> testingRowOrder{
    TestingRowSlot::generalTools,
    TestingRowSlot::scriptEditor,
    TestingRowSlot::scriptRunners,
    TestingRowSlot::elementDump,
    TestingRowSlot::imageTests,
    TestingRowSlot::hiddenElements,
    TestingRowSlot::setOfMarks,
    TestingRowSlot::plannerGoal,
    TestingRowSlot::modelChat,
    TestingRowSlot::accessibilityClick,
    TestingRowSlot::pageScriptClick,
    TestingRowSlot::subtabs,
    TestingRowSlot::saveSubtabScreenshots,
    TestingRowSlot::desktopTask,
};

// The row's name in logs and in its placeholder.
std::string_view toString(TestingRowSlot slot);

// The base of every row: a horizontal box, vertically centred, holding its controls.
class TestingRow : public Gtk::Box {
public:
    TestingRow(TestingViewState& state, TestingServices& services,
               Gtk::Orientation orientation = Gtk::ORIENTATION_HORIZONTAL);

protected:
    // Starts a test's work off the main thread (the shared task pattern, TestingServices.h).
    void startTask(std::string label, TestingTask work) {
        services_.startTask(std::move(label), std::move(work));
    }
    // A push button with the label, calling action when clicked; packed at the end of the row.
    Gtk::Button& addButton(const std::string& label, std::function<void()> action);

    TestingViewState& state_;
    TestingServices& services_;
};

// Stands in for a row that is not built yet: a label naming it.
class TestingRowPlaceholder : public TestingRow {
public:
    TestingRowPlaceholder(TestingViewState& state, TestingServices& services, TestingRowSlot slot);
};

} // namespace kv::app
