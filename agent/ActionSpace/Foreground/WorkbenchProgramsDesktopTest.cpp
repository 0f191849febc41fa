// Programs of the kind a model writes, run by the shared agent through the foreground primitives
// against the workbench fixtures (tests/fixtures/gtk3/workbench.cpp, tests/fixtures/qt5/workbench.cpp):
// a location prior that tells the "Build" menu from the toolbar button of the same name, an item of a
// flyout submenu, a notebook tab scrolled out of its strip, a side pane's text beside an unnamed editor in
// the next pane, a file name typed into GTK's own modal Save dialog (its name field lies in the
// file-chooser widget inside the dialog), an upper menu item lying under the next menu's title and a
// check box on the second page of a notebook, an item of a submenu right after a Move opened it; in Qt, a
// cell of a table, a file picked in Qt's own Save dialog, a tab scrolled out of its bar, the items of a menu
// bar's menu and of its submenu, a check box of a dialog opened from the menu, an item of a submenu right
// after a Move opened it, and a list's item named like the spin boxes beside it. Each case checks what the
// fixture logged.

#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

// The shared agent acting in the test program's Linux environment (made over it on the first call).
Agent& desktopAgent() {
    return sharedAgent(testing::linuxEnvironmentForTest().environment);
}

// A workbench fixture program and the title of its window.
struct Workbench {
    const char* binary;
    const char* title;
};
constexpr Workbench kGtk3{"kv-fixture-workbench-gtk3", "Workbench"};
// Qt's item views hand out a new accessible object for a cell on every read.
constexpr Workbench kQt5{"kv-fixture-workbench-qt5", "Qt Workbench"};

struct Case {
    const char* name;
    const char* program;
    std::vector<nlohmann::json> expected; // logged by the fixture, in any order
    std::optional<nlohmann::json> never;  // an event the program must not cause
    Workbench workbench = kGtk3;
};

class WorkbenchProgramsDesktopTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return;
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        desktopAgent().isCancelling = false;
        const auto binary = kv::test::binaryDir() / "tests" / "fixtures" / GetParam().workbench.binary;
        controller = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
        desktopAgent().setPrimitiveController(Agent::lookupFor(controller));
        const char* title = GetParam().workbench.title;
        fixture = std::make_unique<kv::test::FixtureProcess>(binary, kv::test::FixtureProcess::Options{});
        ASSERT_TRUE(fixture->waitForEvent({{"event", "ready"}}, std::chrono::seconds(20)));
        const unsigned long window = fixture->waitForWindow(title);
        ASSERT_NE(window, 0u);
        auto desktop = testing::linuxTestEnvironment().desktop;
        ASSERT_TRUE(desktop);
        std::string seen;
        ASSERT_TRUE(kv::test::eventually([&] {
            (void)desktop->activateWindow(window);
            auto front = workspace(testing::linuxTestEnvironment())->frontmostApplication();
            auto focused = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
            seen = "front pid " + (front ? std::to_string(front->pid) : std::string("none")) +
                   ", focused window " +
                   (focused ? focused->title().value_or("(untitled)") : std::string("none"));
            return front && front->pid == fixture->pid() && focused && focused->title() == title;
        })) << "the workbench never became the front window: "
            << seen;
    }

    void TearDown() override {
        desktopAgent().setPrimitiveController(nullptr);
        desktopAgent().isCancelling = false;
    }

    std::shared_ptr<ForegroundPrimitiveActions> controller;
    std::unique_ptr<kv::test::FixtureProcess> fixture;
};

TEST_P(WorkbenchProgramsDesktopTest, RunsAndTheFixtureSawIt) {
    KV_REQUIRE_DESKTOP();
    const Case& c = GetParam();
    auto [kind, outcome] = desktopAgent().runCode(c.program);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(kind, OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    for (const auto& event : c.expected)
        EXPECT_TRUE(fixture->waitForEvent(event))
            << event.dump() << "\nthe fixture saw: " << nlohmann::json(fixture->events()).dump();
    if (c.never)
        EXPECT_TRUE(fixture->eventsMatching(*c.never).empty()) << c.never->dump();
}

const Case kCases[] = {
    {"PriorTopIsTheMenu",
     R"(Click(at: "Build", prior: "top"))",
     {{{"event", "menu-shown"}, {"widget", "Build"}}},
     nlohmann::json{{"event", "click"}, {"widget", "Build"}}},
    {"PriorBottomIsTheToolbarButton",
     R"(Click(at: "Build", prior: "bottom"))",
     {{{"event", "click"}, {"widget", "Build"}}},
     nlohmann::json{{"event", "menu-shown"}, {"widget", "Build"}}},
    {"AnItemOfAFlyoutSubmenu",
     R"(Click(at: "Build", prior: "top")
Click("Targets")
Click("Release build")
)",
     {{{"event", "menu-shown"}, {"widget", "Targets"}}, {{"event", "menu"}, {"widget", "Release build"}}},
     std::nullopt},
    {"TypeANameIntoTheModalSaveDialog",
     R"(Click("File")
Click("Save As…")
Click("untitled.txt")
Shortcut(key: "a", cmd: true)
Type("report.txt")
Click("Save")
)",
     {{{"event", "dialog"}, {"widget", "Save As"}},
      {{"event", "response"}, {"widget", "Save As"}, {"response", "Save"}, {"file", "report.txt"}}},
     std::nullopt},
    // The side pane's words stand beside the editor in the next pane, which has no name: they are no
    // label of it, so the press lands in the side pane.
    {"ASidePanesTextNamesNoEditorInTheNextPane",
     R"(Click("No symbols found"))",
     {{{"event", "click"}, {"widget", "Symbols"}}},
     nlohmann::json{{"event", "focus"}, {"widget", "editor"}}},
    {"ATabScrolledOutOfItsStrip",
     R"(Click("Chapter 20"))",
     {{{"event", "tab"}, {"widget", "chapters"}, {"tab", "Chapter 20"}}},
     std::nullopt},
    // The item's middle lies under Edit's title: a straight path from File's title would pass over
    // Edit's and open its menu instead.
    {"AnUpperMenuItemUnderTheNextMenusTitle",
     R"(Click("File")
Click("New Window")
)",
     {{{"event", "menu"}, {"widget", "New Window"}}},
     nlohmann::json{{"event", "menu-shown"}, {"widget", "Edit"}}},
    // GTK's hit test stops at the notebook, and the page's tab holds the page without its frame
    // holding it.
    {"ACheckBoxOnTheSecondPageOfANotebook",
     R"(Click("Edit")
Click("Preferences…")
Click("Editing")
Click("Wrap long lines")
)",
     {{{"event", "tab"}, {"widget", "preferences"}, {"tab", "Editing"}},
      {{"event", "toggle"}, {"widget", "Wrap long lines"}, {"active", true}}},
     std::nullopt},
    // The Click comes at once after the Move, which rests on the item until GTK's delay has opened
    // its submenu: otherwise the tab of the same name is the only "Chapter 2" laid out.
    {"AnItemOfASubmenuOpenedByAMove",
     R"(Click("Edit")
Move(to: "Go to")
Click("Chapter 2")
)",
     {{{"event", "menu"}, {"widget", "Chapter 2"}}},
     nlohmann::json{{"event", "tab"}, {"widget", "chapters"}, {"tab", "Chapter 2"}}},
};

INSTANTIATE_TEST_SUITE_P(Workbench, WorkbenchProgramsDesktopTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

const Case kQtCases[] = {
    {"QtACellOfATable",
     R"(Click("Quito"))",
     {{{"event", "cell"}, {"widget", "people"}, {"row", 3}, {"column", 3}, {"text", "Quito"}}},
     std::nullopt,
     kQt5},
    {"QtAFileInTheSaveDialog",
     R"(Click("Save As…")
Click("report.txt")
Click("Save")
)",
     {{{"event", "dialog"}, {"widget", "Save As"}},
      {{"event", "response"}, {"widget", "Save As"}, {"response", "Save"}, {"file", "report.txt"}}},
     std::nullopt,
     kQt5},
    {"QtATabScrolledOutOfItsBar",
     R"(Click("Sheet 20"))",
     {{{"event", "tab"}, {"widget", "sheets"}, {"tab", "Sheet 20"}}},
     std::nullopt,
     kQt5},
    // Qt's menus hang below their titles' items (item, pop-up menu, items), and the tab bar lies under
    // them; the upper item's middle lies under Edit's title.
    {"QtAnItemOfAMenuBarMenu",
     R"(Click("File")
Click("New Tab")
)",
     {{{"event", "menu"}, {"widget", "New Tab"}}},
     std::nullopt,
     kQt5},
    {"QtAnItemOfASubmenu",
     R"(Click("File")
Click("Export")
Click("As HTML")
)",
     {{{"event", "menu"}, {"widget", "As HTML"}}},
     std::nullopt,
     kQt5},
    {"QtACheckBoxOfADialogOpenedFromTheMenu",
     R"(Click("Edit")
Click("Preferences…")
Click("Wrap long lines")
)",
     {{{"event", "dialog"}, {"widget", "Preferences"}},
      {{"event", "toggle"}, {"widget", "Wrap long lines"}, {"active", true}}},
     std::nullopt,
     kQt5},
    {"QtAnItemOfASubmenuOpenedByAMove",
     R"(Click("Edit")
Move(to: "Go to")
Click("Sheet 2")
)",
     {{{"event", "menu"}, {"widget", "Sheet 2"}}},
     nlohmann::json{{"event", "tab"}, {"widget", "sheets"}, {"tab", "Sheet 2"}},
     kQt5},
    // Qt names a spin box without a label of its own after the group box that holds it: three spin
    // boxes bear the name of the list's item, whose words are the ones shown.
    {"QtAListItemNamedLikeSpinBoxes",
     R"(Click("Margins"))",
     {{{"event", "item"}, {"widget", "sections"}, {"item", "Margins"}}},
     nlohmann::json{{"event", "focus"}, {"widget", "Margins"}},
     kQt5},
};

INSTANTIATE_TEST_SUITE_P(Qt5Workbench, WorkbenchProgramsDesktopTest, ::testing::ValuesIn(kQtCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kv::agent
