/*
 * Drives the OS-input controller against a fake input sink, clipboard, clock and tab, and checks
 * the exact key and pointer events it posts along with the outcome it returns. Each case builds
 * its own rig, sets up the fakes, makes one or more controller calls on the test thread, and then
 * reads back the sink's event log. The element and box tests also install a fake accessibility
 * tree and a scripted page reply, because there the controller weighs the tree's frames against
 * the page before choosing how to click.
 */
#include "app/control/controllers/OsController.h"

#include "app/control/controllers/fake/FakeControlledTab.h"
#include "platform/accessibility/fake/FakeAccessibilityBackend.h"
#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/core/fake/FakeClock.h"
#include "platform/input/fake/FakeInputSink.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using agent::OutcomeType;

// Declaration order matters here: the environment's initialiser copies the fakes above it, and the
// controller is built last from the tab and that environment. The fakes are held by shared
// pointer, so a test can change or inspect the same objects the controller uses.
struct OsRig {
    std::shared_ptr<platform::FakeInputSink> input = std::make_shared<platform::FakeInputSink>();
    std::shared_ptr<platform::FakeClipboard> clipboard = std::make_shared<platform::FakeClipboard>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<FakeControlledTab> tab = std::make_shared<FakeControlledTab>();
    // Runs during member initialisation and reads input, clipboard and clock through this, so
    // those three must stay declared above it.
    std::shared_ptr<agent::AgentEnvironment> environment = [this] {
        auto env = std::make_shared<agent::AgentEnvironment>();
        env->input = input;
        env->clipboard = clipboard;
        env->clock = clock;
        return env;
    }();
    // The controller gets a pointer to the rig's own environment, not a copy, so a test may still
    // set fields such as accessibility after the rig is built.
    OsController controller{tab, environment};
};

TEST(OsControllerTest, PressHoldsModifiersAroundEachKeyAndReleasesEverything) {
    struct Case {
        const char* keys;
        OutcomeType result;
        std::vector<std::string> messages;
        std::vector<std::string> events;
    };
    // The modifiers go down in the order written and come up in reverse. "cmd" posts Control_L,
    // and a capital T adds no shift of its own. A lone modifier succeeds without posting anything.
    // Keys are handled one at a time: in "a+fn" the "a" is already down and up when "fn" fails,
    // while in "cmd+fn" the failure comes before Control_L is pressed, so nothing is posted or
    // left held.
    const Case cases[] = {
        {"cmd+a",
         OutcomeType::success,
         {"Press cmd+a succeeded."},
         {"down Control_L", "down a", "up a", "up Control_L"}},
        {"ctrl+shift+!",
         OutcomeType::success,
         {"Press ctrl+shift+! succeeded."},
         {"down Control_L", "down Shift_L", "down 1", "up 1", "up Shift_L", "up Control_L"}},
        {"cmd+T",
         OutcomeType::success,
         {"Press cmd+T succeeded."},
         {"down Control_L", "down t", "up t", "up Control_L"}},
        {"tab", OutcomeType::success, {"Press tab succeeded."}, {"down Tab", "up Tab"}},
        {"enter", OutcomeType::success, {"Press enter succeeded."}, {"down KP_Enter", "up KP_Enter"}},
        {"alt+up",
         OutcomeType::success,
         {"Press alt+up succeeded."},
         {"down Alt_L", "down Up", "up Up", "up Alt_L"}},
        {"shift", OutcomeType::success, {"Press shift succeeded."}, {}},
        {"cmd+fn", OutcomeType::failure, {"Failed to press [\"command\"]+fn"}, {}},
        {"a+fn", OutcomeType::failure, {"Failed to press []+fn"}, {"down a", "up a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // A new rig for each row, so the event log holds this row's events alone.
        OsRig rig;
        auto outcome = rig.controller.press(agent::Value(c.keys));
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_EQ(outcome->messages(), c.messages);
        EXPECT_EQ(rig.input->eventTexts(), c.events);
    }
}

// The value is a number, not text, so there is no combination to parse and the failure has its own
// message.
TEST(OsControllerTest, PressOfANonTextFailsWithNoInputFound) {
    OsRig rig;
    auto outcome = rig.controller.press(agent::Value(3));
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"No input found"});
}

// Covers the keyboard and pointer entry points together; the single check of the log at the end
// proves that none of the four calls posted an event.
TEST(OsControllerTest, NothingIsPostedWhileTheWindowIsInactive) {
    OsRig rig;
    rig.tab->setWindowActive(false);
    EXPECT_EQ(rig.controller.press(agent::Value("cmd+a"))->result(), OutcomeType::failure);
    EXPECT_EQ(rig.controller.type(agent::Value("Hi"))->result(), OutcomeType::failure);
    EXPECT_EQ(rig.controller.clickAt({5, 5})->result(), OutcomeType::failure);
    // tapKey answers with text instead of an outcome; rfind from position 0 tests only the start
    // of the reply, leaving the wording of the reason open.
    EXPECT_EQ(rig.controller.tapKey("Return").rfind("Cannot tap key Return", 0), 0u);
    EXPECT_TRUE(rig.input->eventTexts().empty());
}

TEST(OsControllerTest, TypeTable) {
    struct Case {
        const char* name;
        std::string text;
        OutcomeType result;
        std::vector<std::string> events;
    };
    // Shift is held around "h" alone and is up again before "i". Typing stops at the first
    // character without a key and keeps what was already posted: "a\tb" leaves "a" typed and never
    // reaches "b". A carriage return with its line feed counts as one such character, unlike a
    // lone line feed, which is pasted. The last text is the two UTF-8 bytes of one accented
    // letter.
    const Case cases[] = {
        {"shifted letter holds shift",
         "Hi",
         OutcomeType::success,
         {"down Shift_L", "down h", "up h", "up Shift_L", "down i", "up i"}},
        {"empty text", "", OutcomeType::success, {}},
        {"tab stops typing", "a\tb", OutcomeType::failure, {"down a", "up a"}},
        {"carriage return and line feed is one character without a key",
         "a\r\nb",
         OutcomeType::failure,
         {"down a", "up a"}},
        {"accented letter stops typing", "\xC3\xA9", OutcomeType::failure, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OsRig rig;
        EXPECT_EQ(rig.controller.type(agent::Value(c.text))->result(), c.result);
        EXPECT_EQ(rig.input->eventTexts(), c.events);
    }
    // A value that is not text cannot stand in the table, whose column is a string, so it is
    // checked apart.
    OsRig rig;
    EXPECT_EQ(rig.controller.type(agent::Value(4))->result(), OutcomeType::failure);
}

TEST(OsControllerTest, LineFeedIsPastedAndTheClipboardRestored) {
    OsRig rig;
    rig.clipboard->setText("the user's text");
    std::vector<std::string> clipboardAtPaste;
    // The clipboard has to be sampled at the moment "v" goes down: by the time type returns, the
    // user's text is back and the pasted line feed can no longer be seen.
    rig.input->setOnEvent([&](size_t) {
        const auto events = rig.input->eventTexts();
        if (events.back() == "down v")
            clipboardAtPaste.push_back(rig.clipboard->text().value_or("<none>"));
    });
    EXPECT_EQ(rig.controller.type(agent::Value("a\nb"))->result(), OutcomeType::success);
    // The line feed shows up as a Control_L and "v" chord between the two ordinary letters, with
    // Control_L released before "b" so that "b" is not taken as a shortcut.
    EXPECT_EQ(rig.input->eventTexts(), (std::vector<std::string>{"down a", "up a", "down Control_L", "down v",
                                                                 "up v", "up Control_L", "down b", "up b"}));
    // One entry means one paste, and it held the line feed alone, not the surrounding letters.
    EXPECT_EQ(clipboardAtPaste, std::vector<std::string>{"\n"});
    EXPECT_EQ(rig.clipboard->text().value_or("<none>"), "the user's text");
}

TEST(OsControllerTest, TapKey) {
    struct Case {
        const char* name;
        std::string reply;
        std::vector<std::string> events;
    };
    // Names are matched as spelled: "PageDown" is found and posts the key X calls Next, while
    // "page_down" is not. An unknown name is reported in the reply and posts nothing.
    const Case cases[] = {
        {"Return", "Tap key Return succeeded.", {"down Return", "up Return"}},
        {"PageDown", "Tap key PageDown succeeded.", {"down Next", "up Next"}},
        {"page_down", "Cannot find keycode for page_down", {}},
        {"fn", "Cannot find keycode for fn", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OsRig rig;
        EXPECT_EQ(rig.controller.tapKey(c.name), c.reply);
        EXPECT_EQ(rig.input->eventTexts(), c.events);
    }
}

// The tab has no web view element here, so there is no frame to scale the screenshot point into
// and it comes back unchanged. moveMouse needs that frame and answers with an error text instead
// of moving.
TEST(OsControllerTest, ScreenshotToScreenWithoutAWebViewKeepsThePoint) {
    OsRig rig;
    const auto point = rig.controller.screenshotToScreen(512, 384);
    EXPECT_EQ(point.x, 512);
    EXPECT_EQ(point.y, 384);
    EXPECT_EQ(rig.controller.moveMouse(3, 4), "Cannot get the frame of web content.");
}

TEST(OsControllerTest, ClickAtMovesThenClicksAndADisengagedMotionDoesNotClick) {
    {
        OsRig rig;
        rig.input->setPointer({0, 0});
        auto outcome = rig.controller.clickAt({40, 30});
        EXPECT_EQ(outcome->result(), OutcomeType::success);
        const auto events = rig.input->eventTexts();
        // The number of moves along the path is left open; at least one must come before the press
        // and release that end the log.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[events.size() - 2], "press left");
        EXPECT_EQ(events.back(), "release left");
        EXPECT_EQ(rig.tab->fakeMouseLocation()->x, 40);
    }
    OsRig rig;
    rig.input->setPointer({0, 0});
    // The path runs from (0, 0) to (0, 400), straight down, so a pointer put at x 300 after the
    // second event cannot be mistaken for the controller's own motion.
    rig.input->setOnEvent([&](size_t count) {
        if (count == 2)
            rig.input->setPointer({300, 0}); // the user's hand, far off the path
    });
    auto outcome = rig.controller.clickAt({0, 400});
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    // Every posted event must be a move, which rules out a press or release after the motion was
    // given up.
    for (const auto& event : rig.input->eventTexts())
        EXPECT_EQ(event.rfind("move", 0), 0u) << event;
}

// Frames in this tree are screen points. The web area starts at y 100, so the button at screen y
// 300 lies at y 200 in the page's own coordinates.
constexpr const char* pageJson = R"({
  "apps": [{"pid": 7, "root": {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "web", "frame": [0, 100, 1000, 700], "attributes": {"AXRole": "AXWebArea"}, "children": [
      {"id": "go", "frame": [100, 300, 80, 30], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXButton", "AXTitle": "Sign in", "AXDOMIdentifier": "go"}}
    ]}]}}]
})";

// An element click checks the element's frame against the page first: where the page puts the
// element of the same id elsewhere, the accessibility press stands in for the pointer.
TEST(OsControllerTest, ElementClickChecksTheFrameAgainstThePage) {
    struct Case {
        const char* name;
        nlohmann::json pageRows;
        std::vector<std::string> messages;
        bool pointerClick;
        bool pressed;
    };
    // A page row holds the id, two empty columns and the frame in web-view points. A y of 200 plus
    // the web area's 100 gives 300, the tree's value, so the first row agrees. The last row would
    // put the button at (400, 600) on the screen, far from (100, 300). An unreadable page counts
    // as agreement, so the pointer is still used.
    const Case cases[] = {
        {"in place: the pointer clicks",
         nlohmann::json::array({{"go", nullptr, nullptr, 100, 200, 80, 30}}),
         {},
         true,
         false},
        {"the page cannot be read: the pointer clicks", nullptr, {}, true, false},
        {"elsewhere on the page: pressed instead",
         nlohmann::json::array({{"go", nullptr, nullptr, 400, 500, 80, 30}}),
         {"Fall back to AX click succeeded."},
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OsRig rig;
        auto backend = std::shared_ptr<platform::FakeAccessibilityBackend>(
            platform::FakeAccessibilityBackend::fromJson(pageJson).value());
        rig.environment->accessibility = backend;
        const auto environment = std::const_pointer_cast<const agent::AgentEnvironment>(rig.environment);
        rig.tab->setWebViewElement(agent::UIElement(environment, backend->node("web")));
        // Answers whatever script the controller runs with this row's reply; a null reply stands
        // for a page that cannot be read.
        rig.tab->setScriptHandler(
            [&](const FakeControlledTab::ScriptCall&) -> ScriptResult { return c.pageRows; });
        bool pressed = false;
        backend->onAction("go", "AXPress", [&](platform::FakeAccessibilityBackend&) { pressed = true; });
        rig.input->setPointer({0, 0});
        auto outcome = rig.controller.click(ClickTarget(agent::UIElement(environment, backend->node("go"))));
        EXPECT_EQ(outcome->result(), OutcomeType::success);
        EXPECT_EQ(outcome->messages(), c.messages);
        EXPECT_EQ(pressed, c.pressed);
        const auto events = rig.input->eventTexts();
        // A release as the last event marks a completed pointer click; the empty check must come
        // first because back() on an empty list is undefined.
        EXPECT_EQ(!events.empty() && events.back() == "release left", c.pointerClick);
        // The centre of the tree's frame: 100 + 80 / 2 = 140 and 300 + 30 / 2 = 315.
        if (c.pointerClick)
            EXPECT_EQ(rig.input->pointerPosition().value(), (platform::Point{140, 315}))
                << "the element's centre";
    }
}

// Two elements with different descriptions and frames, so the place of the click tells which of
// them was chosen.
constexpr const char* formJson = R"({
  "apps": [{"pid": 7, "root": {"id": "window", "frame": [0, 0, 1000, 800], "attributes": {"AXRole": "AXWindow"},
    "children": [{"id": "web", "frame": [0, 100, 1000, 700], "attributes": {"AXRole": "AXWebArea"}, "children": [
      {"id": "go", "frame": [100, 300, 80, 30], "actions": ["AXPress"],
       "attributes": {"AXRole": "AXButton", "AXTitle": "Sign in"}},
      {"id": "email", "frame": [300, 400, 200, 40],
       "attributes": {"AXRole": "AXTextField", "AXTitle": "Email address"}}
    ]}]}}]
})";

// A box is clicked at its frame while it lies in the window and has no element; an HTML box
// beyond the window goes to the page-script controller; a box whose element no longer matches its
// description is found again on the live page.
TEST(OsControllerTest, BoxClickTable) {
    struct Case {
        const char* name;
        ElementType type;
        platform::Rect frame;
        const char* elementNode; // none: the box has no element
        bool describeAsEmail;
        OutcomeType result;
        std::optional<platform::Point> clickedAt;
    };
    // The first frame is in web-view points: its centre (20, 20) plus the web area's origin (0,
    // 100) gives (20, 120). The second lies at y 5000, beyond the 700-point-high web area. The
    // third carries the button's node and frame but the email field's description, and the
    // description wins: the click lands at the field's centre, 300 + 200 / 2 = 400 and 400 + 40 /
    // 2 = 420.
    const Case cases[] = {
        {"inside the window without an element: its frame",
         ElementType::HTML,
         {10, 10, 20, 20},
         nullptr,
         false,
         OutcomeType::success,
         platform::Point{20, 120}},
        {"an HTML box beyond the window: the page script's",
         ElementType::HTML,
         {10, 5000, 20, 20},
         nullptr,
         false,
         OutcomeType::incomplete,
         std::nullopt},
        {"a stale element: found again by its description",
         ElementType::UIElement,
         {100, 300, 80, 30},
         "go",
         true,
         OutcomeType::success,
         platform::Point{400, 420}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OsRig rig;
        auto backend = std::shared_ptr<platform::FakeAccessibilityBackend>(
            platform::FakeAccessibilityBackend::fromJson(formJson).value());
        rig.environment->accessibility = backend;
        const auto environment = std::const_pointer_cast<const agent::AgentEnvironment>(rig.environment);
        rig.tab->setWebViewElement(agent::UIElement(environment, backend->node("web")));
        // The page gives no rows, so the frame check has nothing to object to and the pointer
        // click goes ahead.
        rig.tab->setScriptHandler(
            [](const FakeControlledTab::ScriptCall&) -> ScriptResult { return nullptr; });
        // Taken from the live node instead of being written out, so the box's text matches the
        // field whatever form the description has.
        const auto email = agent::UIElement(environment, backend->node("email")).overallDescription();
        BrowserBoundingBox box(c.type, c.frame, c.describeAsEmail ? email : "Sign in",
                               BoxColor::greenColor());
        if (c.elementNode)
            box.element = agent::UIElement(environment, backend->node(c.elementNode));
        rig.input->setPointer({0, 0});
        const auto outcome = rig.controller.click(ClickTarget(box));
        EXPECT_EQ(outcome->result(), c.result);
        const auto events = rig.input->eventTexts();
        // An incomplete outcome hands the click over: no input is posted, and the return value
        // carries the box's description for the next controller. Skipping the rest of the loop
        // also keeps the absent point from being dereferenced below.
        if (!c.clickedAt) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(outcome->messages(), std::vector<std::string>{"outsource to jsController"});
            const agent::Value returned = outcome->returnValue();
            EXPECT_TRUE(returned.string() && *returned.string() == "Sign in")
                << "the box's description for the page script";
            continue;
        }
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "release left");
        EXPECT_EQ(rig.input->pointerPosition().value(), *c.clickedAt);
    }
}

} // namespace
} // namespace kv::app
