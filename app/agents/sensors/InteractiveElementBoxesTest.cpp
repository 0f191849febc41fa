/*
 * Checks how the JSON reply of a page script becomes boxes, and that a lookup ends when no usable
 * reply comes. The parsing tests feed literal JSON to the code on the test's own thread, first one
 * entry at a time and then as a whole reply. The tests with a tab run the lookup on a worker while
 * this thread serves the main loop, because the lookup refuses the main thread. Many failures look
 * alike as an empty list, so the tests also read the log to tell which cause was met.
 */
#include "app/control/perception/InteractiveElementBoxes.h"

#include "app/agents/sensors/testing/PageRig.h"
#include "app/services/Logger.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using testing::offMainPumping;
using testing::PageRig;

// The frame is JSON text inside JSON and is read in two steps: the outer parse gives the string
// {"x":1,"y":2,"width":30,"height":4}, and the inner one its numbers. A missing or non-text
// description falls back to "HTML element", but a missing selector or an unusable frame drops the
// entry.
TEST(InteractiveElementBoxesTest, EntriesBecomeBoxesOrAreSkipped) {
    struct Case {
        const char* name;
        const char* entry;
        std::optional<platform::Rect> frame; // none: no box
        // Stays "" in the rows without a box, since they leave the loop before the description is
        // compared.
        const char* description = "";
    };
    const Case cases[] = {
        {"a whole entry",
         R"({"description": "Buy", "selector": "#buy", "frame": "{\"x\":1,\"y\":2,\"width\":30,\"height\":4}"})",
         platform::Rect(1, 2, 30, 4), "Buy"},
        {"no description", R"({"selector": "a", "frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"})",
         platform::Rect(0, 0, 1, 1), "HTML element"},
        {"a description that is no text",
         R"({"description": 5, "selector": "a", "frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"})",
         platform::Rect(0, 0, 1, 1), "HTML element"},
        {"an empty description stays empty",
         R"({"description": "", "selector": "a", "frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"})",
         platform::Rect(0, 0, 1, 1), ""},
        {"a frame without height", R"({"selector": "a", "frame": "{\"x\":0,\"y\":0,\"width\":1}"})",
         std::nullopt},
        {"a frame with a text value",
         R"({"selector": "a", "frame": "{\"x\":\"0\",\"y\":0,\"width\":1,\"height\":1}"})", std::nullopt},
        {"a frame that is an object, not its text",
         R"({"selector": "a", "frame": {"x":0,"y":0,"width":1,"height":1}})", std::nullopt},
        {"a frame that is no JSON", R"({"selector": "a", "frame": "x=0"})", std::nullopt},
        {"no selector", R"({"frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"})", std::nullopt},
        {"a selector that is no text",
         R"({"selector": 1, "frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so that a message logged for an earlier row cannot satisfy a
        // later one.
        ScopedLoggerCapture capture;
        const auto box = parseInteractiveElementBox(nlohmann::json::parse(c.entry));
        // An ASSERT, not an EXPECT: it ends the test when just one side has a value, which keeps
        // the dereferences of box and c.frame below valid.
        ASSERT_EQ(box.has_value(), c.frame.has_value()) << c.name;
        if (!box) {
            EXPECT_TRUE(capture.contains("unable to extract bbox")) << c.name;
            continue;
        }
        EXPECT_EQ(box->type, ElementType::HTML) << c.name;
        EXPECT_EQ(box->frame, *c.frame) << c.name;
        // The same numbers are stored in both frames; parsing converts neither.
        EXPECT_EQ(box->frameWebViewCoordinates, c.frame) << c.name;
        EXPECT_EQ(box->description, c.description) << c.name;
        EXPECT_EQ(box->color, BoxColor::greenColor()) << c.name;
        // A parsed box starts with neither id nor element.
        EXPECT_FALSE(box->id) << c.name;
        EXPECT_FALSE(box->element) << c.name;
        ASSERT_EQ(box->selectors.size(), 1u) << c.name;
    }
}

// A reply is either the script's error or its JSON text. One number in the list refuses the whole
// reply, whereas an object that makes no box costs only itself: in the last row the entry "b" has
// no frame, so one box remains of two entries.
TEST(InteractiveElementBoxesTest, RepliesOtherThanAListOfObjectsGiveNoBoxes) {
    struct Case {
        const char* name;
        std::expected<std::string, std::string> reply;
        std::size_t boxes;
        const char* logged;
    };
    const Case cases[] = {
        {"a script error", std::unexpected(std::string("ReferenceError")), 0,
         "Error executing JavaScript: ReferenceError"},
        {"not a list", std::string(R"({"a": 1})"), 0, "Unexpected result format:"},
        {"a list with a number", std::string(R"([1])"), 0, "Unexpected result format:"},
        {"an empty list", std::string("[]"), 0, "Found 0 interactive elements"},
        {"one good, one bad",
         std::string(
             R"([{"selector": "a", "frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"}, {"selector": "b"}])"),
         1, "Found 1 interactive elements"},
    };
    for (const auto& c : cases) {
        ScopedLoggerCapture capture;
        EXPECT_EQ(interactiveElementBoxesFromReply(c.reply).size(), c.boxes) << c.name;
        // Checked for the good replies too: these log the number of boxes made, not the number of
        // entries received.
        EXPECT_TRUE(capture.contains(c.logged)) << c.name;
    }
}

// A page that answers for the script (or a script world it reaches) may nest its value without end;
// reading it must stop at the bound, not at the end of the stack.
TEST(InteractiveElementBoxesTest, DeeplyNestedRepliesAreRefusedNotWalked) {
    constexpr std::size_t depth = 100'000;
    // Well-formed JSON of 200,000 characters, so its depth is the only ground for refusing it.
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    struct Case {
        const char* name;
        std::string reply;
        std::size_t boxes;
    };
    // In the last row the nesting sits inside a string, so the reply itself is only a list of
    // objects and parses normally. The depth is met when the frame's text is parsed; that entry is
    // lost and "b" still gives its box.
    const Case cases[] = {
        {"the list nested", nested, 0},
        {"an entry nested", "[" + nested + "]", 0},
        {"a frame nested, beside a good entry",
         R"([{"selector": "a", "frame": ")" + nested +
             R"("}, {"selector": "b", "frame": "{\"x\":0,\"y\":0,\"width\":1,\"height\":1}"}])",
         1},
    };
    for (const auto& c : cases) {
        ScopedLoggerCapture capture;
        EXPECT_EQ(interactiveElementBoxesFromReply(c.reply).size(), c.boxes) << c.name;
        // The row that keeps a box is judged by its count alone.
        if (c.boxes == 0)
            EXPECT_TRUE(capture.contains("nested deeper than")) << c.name;
    }
}

// Takes the same lookup through a null tab, a page that answers and a call from the main thread;
// each must return.
TEST(InteractiveElementBoxesTest, NothingWaitsForever) {
    EXPECT_TRUE(findInteractiveElementBoxes(nullptr).empty()) << "no tab: empty at once";

    PageRig rig;
    rig.view->scriptResult = std::string(
        R"([{"description": "Go", "selector": "#go", "frame": "{\"x\":5,\"y\":6,\"width\":7,\"height\":8}"}])");
    // The lookup waits for work done on the main thread, so it runs on a worker while this thread
    // keeps that work going.
    const auto boxes = offMainPumping([&] { return findInteractiveElementBoxes(rig.tab); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].selectors, std::vector<std::string>{"#go"});
    // One lookup sends one script.
    ASSERT_EQ(rig.view->scripts.size(), 1u);
    EXPECT_EQ(rig.view->scripts[0], findInteractiveElementsScript) << "the script is sent as it stands";

    ScopedLoggerCapture capture;
    // The tab that has just given a box gives none here, so the calling thread alone makes the
    // difference.
    EXPECT_TRUE(findInteractiveElementBoxes(rig.tab).empty()) << "refused on the main thread";
    EXPECT_TRUE(capture.contains("not called on it"));
}

// A web view whose page never answers a script.
class SilentView final : public TabWebView {
public:
    std::optional<std::string> uri() const override { return std::nullopt; }
    std::optional<std::string> title() const override { return std::nullopt; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    void loadUri(const std::string&) override {}
    void loadHtml(const std::string&) override {}
    void goBack() override {}
    void goForward() override {}
    void reloadFromOrigin() override {}
    void snapshot(std::function<void(std::expected<platform::Image, std::string>)>) override {}
    void evaluateJavaScript(const std::string&,
                            std::function<void(std::expected<std::string, std::string>)> done) override {
        // Keeps the callback without calling it, so the lookup can end only by its time limit and
        // the test can still answer afterwards.
        pending.push_back(std::move(done));
    }
    std::shared_ptr<const WebContentIdentity> contentIdentity() const override { return identity; }
    bool isInActiveWindow() const override { return true; }
    PasswordsAdapter& passwords() override { return adapter; }
    std::unique_ptr<TabCoordinator> makeCoordinator(CoordinatorContext) override {
        return std::make_unique<TabCoordinator>();
    }

    // Callbacks in the order their scripts arrived. They stay callable after the lookup that
    // passed them has returned.
    std::vector<std::function<void(std::expected<std::string, std::string>)>> pending;
    std::shared_ptr<WebContentIdentity> identity = WebContentIdentity::make();
    // A member because passwords() hands out a reference, which has to stay valid as long as the
    // view.
    PasswordsAdapter adapter;
};

TEST(InteractiveElementBoxesTest, APageThatNeverAnswersGivesNoBoxesOnceTheWaitIsOver) {
    FakeBrowserWorld world;
    GLibTimers timers;
    auto environment = world.environment();
    // The environment gets only a pointer. The timers are declared before the environment, browser
    // and tab, and so are destroyed after them.
    environment->timers = &timers;
    auto view = std::make_shared<SilentView>();
    auto browser = Browser::create(environment);
    auto tab = browser->createTab({.webView = view});
    ScopedLoggerCapture capture;
    // The 20 ms replace the default wait, so the test reaches the limit quickly.
    EXPECT_TRUE(offMainPumping([&] {
                    return findInteractiveElementBoxes(tab, std::chrono::milliseconds(20));
                }).empty());
    EXPECT_TRUE(capture.contains("did not answer"));
    ASSERT_EQ(view->pending.size(), 1u);
    // Nothing is checked after this call; the test passes if it returns normally. Whatever the
    // callback uses must therefore outlive the lookup that sent it, and may not sit on that
    // lookup's stack.
    view->pending[0](std::string("[]")); // a late answer is dropped
}

} // namespace
} // namespace kv::app
