// The foreground primitives on the real desktop, against the GTK 3 fixture: clicks of a described
// target (left, right, double), typing by the three methods and a shortcut, opening the fixture by
// its name, waiting for a label that appears late, an element's image on the clipboard, reading the
// window in every text format, and a short scenario through the table by name.

#include "ForegroundDesktop.h"

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/ActionSpace/Primitives/ElementValues.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Core/ReturnValueText.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/fixtures/FixtureTexts.h"
#include "tests/support/Desktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
namespace texts = kv::fixture::texts;
using ::testing::HasSubstr;

// Flattens three ways of having no outcome into one null pointer: no value at all, a value that
// holds another type, and a value that holds an empty OutcomePtr. The shared pointer is returned
// by copy, so the outcome outlives the temporary value it was read from.
std::shared_ptr<OutcomeV2> outcomeOf(const std::optional<Value>& value) {
    const OutcomePtr* outcome = value ? value->get<OutcomePtr>() : nullptr;
    return outcome ? *outcome : nullptr;
}

// GoogleTest builds a new object of this class for each test, so every test starts with its own
// primitive set and no fixture process. The shared agent outlives these objects, which is why its
// cancel flag is reset on both sides of a test.
class ForegroundPrimitivesDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Returning here leaves set null, so each test states KV_REQUIRE_DESKTOP() before its
        // first use of set.
        if (!kv::test::missingDesktopPieces().empty())
            return;
        // Has to precede the environment set-up, since GIO must not have read XDG_DATA_DIRS before
        // the fixture's entry is on it.
        kv::test::exposeFixtureDesktopEntry();
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        kv::test::desktopAgent().isCancelling = false;
        set = ForegroundPrimitiveActions::create(
            ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
            {.environment = testing::linuxEnvironmentForTest().environment});
    }
    // GoogleTest also runs this after a failed assertion or an early return from SetUp, so it
    // touches only the shared agent and not set, which may be null.
    void TearDown() override { kv::test::desktopAgent().isCancelling = false; }

    void startFixture() {
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
    }

    // Runs a primitive the way a script does, by name and argument dictionary. An unknown name
    // records a failure without ending the test and returns null, the same result as an action
    // that yields no outcome. The tests pass both "Click" and "click", and "Open" and "open", and
    // each spelling has to find an action.
    std::shared_ptr<OutcomeV2> call(const std::string& name, const Dictionary& arguments) {
        auto action = set->getPrimitiveAction(name);
        EXPECT_TRUE(action) << name;
        return action ? outcomeOf((*action)(arguments)) : nullptr;
    }

    // Makes one query without retrying, so the element must already be on screen. When several
    // match, the first is taken.
    std::optional<UIElement> find(Role role, const std::string& description) {
        Kevolax::GetElementsArguments args;
        args.elementRoles = {role};
        args.elemOverallDescription = description;
        auto found = Kevolax::getElementArray(testing::linuxTestEnvironment(), args);
        // The explicit optional gives both branches of the conditional a common type; nullopt and
        // a plain UIElement have none.
        return found.empty() ? std::nullopt : std::optional<UIElement>(found.front());
    }

    std::shared_ptr<ForegroundPrimitiveActions> set;
    // Stays null in the test that launches the fixture through "Open"; that test reads the log
    // file instead.
    std::unique_ptr<kv::test::FixtureProcess> fixture;
    unsigned long window = 0;
};

TEST_F(ForegroundPrimitivesDesktopTest, ClicksOfADescribedTarget) {
    KV_REQUIRE_DESKTOP();
    startFixture();
    auto clicked = call("Click", {{"", Value(texts::pressMe)}});
    ASSERT_TRUE(clicked);
    EXPECT_EQ(clicked->result(), OutcomeType::success) << ::testing::PrintToString(clicked->messages());
    EXPECT_EQ(clicked->messages().back(), "Clicking at element is successful.");
    // The outcome is only the agent's own report; the label event shows that the click reached the
    // button in the other process.
    EXPECT_TRUE(fixture->waitForEvent(
        {{"event", "label"}, {"widget", texts::statusWidget}, {"text", "Pressed 1 times"}}));

    // What the fixture must log for a clickType: "right" is button 3 pressed once, "doubleClick"
    // is button 1 with a count of 2.
    struct Case {
        const char* clickType;
        int button;
        int count;
    };
    for (const Case& c : std::vector<Case>{{"right", 3, 1}, {"doubleClick", 1, 2}}) {
        auto outcome = call("click", {{"at", Value(texts::pressMe)}, {"clickType", Value(c.clickType)}});
        ASSERT_TRUE(outcome) << c.clickType;
        EXPECT_EQ(outcome->result(), OutcomeType::success) << c.clickType;
        EXPECT_TRUE(fixture->waitForEvent({{"event", "button-press"},
                                           {"button", c.button},
                                           {"count", c.count},
                                           {"widget", texts::pressMe}}))
            << c.clickType;
    }
}

TEST_F(ForegroundPrimitivesDesktopTest, TypingMethodsAndShortcutReadBack) {
    KV_REQUIRE_DESKTOP();
    startFixture();
    auto entry = find(Role::textField, texts::typeHere);
    ASSERT_TRUE(entry);
    // The click puts the focus in the entry, which the typing calls below rely on because they
    // name no element.
    ASSERT_EQ(call("Click", {{"element", set->elementValue_(*entry)}})->result(), OutcomeType::success);

    auto typed = call("Type", {{"", Value("Hi there")}});
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->result(), OutcomeType::success) << ::testing::PrintToString(typed->messages());
    EXPECT_TRUE(
        fixture->waitForEvent({{"event", "text"}, {"widget", texts::typeHere}, {"text", "Hi there"}}));

    // Select all, then type over it.
    auto selected = call("Shortcut", {{"key", Value("a")}, {"ctrl", Value(true)}});
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->result(), OutcomeType::success) << ::testing::PrintToString(selected->messages());
    // The selection from the shortcut must be replaced: the entry has to read "Robust", not "Hi
    // thereRobust".
    ASSERT_EQ(call("RobustTyping", {{"text", Value("Robust")}})->result(), OutcomeType::success);
    EXPECT_TRUE(fixture->waitForEvent({{"event", "text"}, {"widget", texts::typeHere}, {"text", "Robust"}}));
    // Reads the text back through the element as well as the log, and polls because the two need
    // not change at the same moment.
    EXPECT_TRUE(kv::test::eventually([&] { return entry->value() == std::optional<std::string>("Robust"); }));

    // No selection is made first, yet the old text must go: the expected value is "Set by value"
    // alone.
    auto setValue = call("SetValue", {{"", Value("Set by value")}});
    ASSERT_TRUE(setValue);
    EXPECT_EQ(setValue->result(), OutcomeType::success) << ::testing::PrintToString(setValue->messages());
    EXPECT_TRUE(
        kv::test::eventually([&] { return entry->value() == std::optional<std::string>("Set by value"); }));

    // A refused approval types nothing.
    Value refuse = ApprovalFunction::make(
        [](const std::string&, std::optional<platform::Rect>, bool) { return OutcomeType::canceled; });
    auto refused = call("Type", {{"", Value("never")}, {"confirmFunction", refuse}});
    EXPECT_EQ(refused->result(), OutcomeType::failure);
    // An event that must not come cannot be waited for, so stray keystrokes get 300 ms to reach
    // the log before it is checked.
    std::this_thread::sleep_for(300ms);
    // "never" appended to the current text "Set by value" would be logged as exactly this string.
    EXPECT_TRUE(fixture->eventsMatching({{"event", "text"}, {"text", "Set by valuenever"}}).empty());
}

TEST_F(ForegroundPrimitivesDesktopTest, WaitsForTheLateLabel) {
    KV_REQUIRE_DESKTOP();
    startFixture();
    auto outcome = call("WaitForConcepts", {{"", Value(List::strings({texts::lateLabel}))}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    EXPECT_EQ(outcome->messages().back(), "All concepts satisified");
    // Ties the success to the fixture's own record that the late label had appeared.
    EXPECT_FALSE(fixture->eventsMatching({{"event", "late-label"}}).empty());
}

TEST_F(ForegroundPrimitivesDesktopTest, ElementImageOnTheClipboard) {
    KV_REQUIRE_DESKTOP();
    startFixture();
    auto button = find(Role::button, texts::pressMe);
    ASSERT_TRUE(button);
    auto frame = button->frame();
    ASSERT_TRUE(frame);
    auto outcome = call("ScreenshotToClipboard", {{"element", set->elementValue_(*button)}});
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->result(), OutcomeType::success) << ::testing::PrintToString(outcome->messages());
    auto clipboard = testing::linuxTestEnvironment().clipboard;
    ASSERT_TRUE(clipboard);
    auto image = clipboard->image();
    ASSERT_TRUE(image) << platform::toString(image.error());
    // The frame is read again after the capture so that the image is compared with the button's
    // current size. The casts drop fractions: a width of 80.5 is compared as 80.
    auto now = button->frame();
    ASSERT_TRUE(now);
    EXPECT_EQ(image->width(), int(now->width()));
    EXPECT_EQ(image->height(), int(now->height()));
}

TEST_F(ForegroundPrimitivesDesktopTest, ReadsTheWindowInEveryFormat) {
    KV_REQUIRE_DESKTOP();
    startFixture();
    for (const char* format : {"json", "xml", "flat", "xmlSlim", "flatFull"}) {
        auto outcome = call("GetContent", {{"format", Value(format)}});
        ASSERT_TRUE(outcome) << format;
        EXPECT_EQ(outcome->result(), OutcomeType::success) << format;
        EXPECT_EQ(outcome->returnValueType(), "String") << format;
        ASSERT_TRUE(outcome->returnValue().string()) << format;
        // Nothing has been pressed since the fixture started, so its status label still shows the
        // initial text, and each format has to carry it.
        EXPECT_THAT(*outcome->returnValue().string(), HasSubstr(texts::statusInitial)) << format;
    }
}

TEST_F(ForegroundPrimitivesDesktopTest, OpensTheFixtureByNameAndScriptsItThroughTheTable) {
    KV_REQUIRE_DESKTOP();
    kv::test::TempDir folder;
    const auto log = folder.path() / "opened.jsonl";
    // Must be set before "Open", because the launched process inherits the environment as it is at
    // that moment.
    setenv("KV_FIXTURE_LOG", log.c_str(), 1);
    // Stops the launched fixture even when an assertion leaves the test early. Declared after
    // folder, it is destroyed first, so the log still exists when its destructor reads the process
    // ids from it.
    struct Stop {
        std::filesystem::path log;
        ~Stop() { kv::test::stopLoggedFixtures(log); }
    } stop{log};

    auto opened = call("Open", {{"app", Value("Fixture App")}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->result(), OutcomeType::success) << ::testing::PrintToString(opened->messages());
    ASSERT_TRUE(kv::test::logHas(log, {{"event", "ready"}}));
    // The "ready" event does not show that the window has the focus, and the second open and the
    // typing below depend on that.
    ASSERT_TRUE(kv::test::eventually([&] {
        auto focused = Kevolax::getFrontmostAppWindow(testing::linuxTestEnvironment());
        return focused && focused->title() == texts::windowTitle;
    }));
    // A second open finds it in front and skips the load wait.
    auto again = call("open", {{"app", Value("Fixture App")}});
    EXPECT_EQ(again->result(), OutcomeType::success);

    EXPECT_EQ(call("Click", {{"", Value(texts::typeHere)}})->result(), OutcomeType::success);
    EXPECT_EQ(call("Type", {{"", Value("from the table")}})->result(), OutcomeType::success);
    EXPECT_TRUE(
        kv::test::logHas(log, {{"event", "text"}, {"widget", texts::typeHere}, {"text", "from the table"}}));
    EXPECT_EQ(call("Click", {{"", Value(texts::pressMe)}})->result(), OutcomeType::success);
    EXPECT_TRUE(kv::test::logHas(log, {{"event", "label"}, {"text", "Pressed 1 times"}}));
    // Works only after the click above, which gives the label its "Pressed" text. The role
    // restricts the search to static text, leaving the button out.
    auto label = call("GetAttributeOfElement", {{"elementRole", Value("staticText")},
                                                {"elementOverallDescription", Value("Pressed")},
                                                {"attribute", Value("value")}});
    ASSERT_TRUE(label);
    EXPECT_EQ(label->result(), OutcomeType::success) << ::testing::PrintToString(label->messages());
    EXPECT_EQ(stringifyValue(label->returnValue()), "Pressed 1 times");
}

} // namespace
} // namespace kv::agent
