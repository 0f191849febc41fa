// A person at the kit's gallery (tests/fixtures/ui-kit): the tooltip of "Replay the action" comes
// after the pointer has rested and goes after it left, the query field grows to 300 pixels and then
// scrolls, Shift-Return breaks the line and Return commits, an insensitive button ignores a real
// click. The indicators, badges, containers and small controls are on screen under their accessible
// names in both appearances; the score badge opens its popover under the resting pointer, the ghost
// button and the symbol picker take real clicks. Screenshots of both appearances are saved for review.

#include "platform/input/Keysym.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace keys = kv::platform::keysym;
using Clock = std::chrono::steady_clock;

std::unique_ptr<AppDriver> startGallery(const char* appearance) {
    return AppDriver::start({.program = uiKitHostProgram(),
                             .arguments = {"--show", "gallery", "--appearance", appearance},
                             .windowTitle = "Kit Gallery"});
}

bool tooltipEvent(AppDriver& app, bool visible, std::chrono::milliseconds timeout) {
    return app.process().waitForEvent({{"event", "tooltip"}, {"visible", visible}}, timeout).has_value();
}

TEST(KitGalleryDesktopTest, TooltipComesAfterRestingAndGoesAfterLeaving) {
    KV_REQUIRE_DESKTOP();
    auto app = startGallery("light");
    auto replay = app->find("AXButton", "Replay the action");
    ASSERT_TRUE(replay) << app->describeTree();
    auto frame = x11WindowFrame(app->window());
    ASSERT_TRUE(frame);

    ASSERT_TRUE(app->moveAway());
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(app->hover(*replay));
    const auto entered = Clock::now();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(tooltipEvent(*app, true, 0ms)) << "the bubble showed before 0.5 s";
    ASSERT_TRUE(tooltipEvent(*app, true, 3s));
    EXPECT_GE(Clock::now() - entered, 450ms);

    // Centred over the button, its bottom edge 4 pixels above the button's top.
    auto shown = app->process().waitForEvent({{"event", "tooltip"}, {"visible", true}}, 0ms);
    ASSERT_TRUE(shown);
    EXPECT_NEAR((*shown)["x"].get<double>(), replay->frame.midX() - frame->x, 2.0);
    EXPECT_NEAR((*shown)["y"].get<double>(), replay->frame.minY() - frame->y - 4, 2.0);
    EXPECT_FALSE(app->screenshot("tooltip-shown").empty());

    ASSERT_TRUE(app->moveAway());
    const auto left = Clock::now();
    ASSERT_TRUE(tooltipEvent(*app, false, 3s));
    EXPECT_GE(Clock::now() - left, 450ms);
}

TEST(KitGalleryDesktopTest, QueryFieldGrowsThenScrollsAndRoutesReturn) {
    KV_REQUIRE_DESKTOP();
    auto app = startGallery("light");
    auto field = app->find("AXTextArea", "query");
    ASSERT_TRUE(field) << app->describeTree();
    ASSERT_TRUE(app->clickToFocus(*field));

    ASSERT_TRUE(app->type("first"));
    ASSERT_TRUE(app->press(keys::Return, {keys::Shift_L}));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "text"}, {"text", "first\n"}}));

    // Line after line until the field has reached its maximum, then some more.
    std::string expected = "first\n";
    for (int line = 0; line < 24; ++line) {
        ASSERT_TRUE(app->type("x"));
        ASSERT_TRUE(app->press(keys::Return, {keys::Shift_L}));
        expected += "x\n";
    }
    const auto texts = [&] {
        const auto seen = app->process().eventsMatching({{"event", "text"}});
        return seen.empty() ? std::string("none") : seen.back().dump();
    };
    ASSERT_TRUE(app->process().waitForEvent({{"event", "text"}, {"text", expected}}))
        << "last text: " << texts();
    // The field reaches its maximum once its text is in; the heights it went through are all logged by then.
    EXPECT_TRUE(app->process().waitForEvent({{"event", "height"}, {"height", 300}}));
    int tallest = 0;
    int previous = 0;
    for (const auto& event : app->process().eventsMatching({{"event", "height"}})) {
        const int height = event["height"].get<int>();
        EXPECT_GE(height, previous) << "the field shrank while text was added";
        previous = height;
        tallest = std::max(tallest, height);
    }
    EXPECT_EQ(tallest, 300);
    EXPECT_FALSE(app->screenshot("field-at-maximum").empty());

    ASSERT_TRUE(app->press(keys::Return));
    auto commit = app->process().waitForEvent({{"event", "commit"}});
    ASSERT_TRUE(commit);
    EXPECT_EQ((*commit)["text"], expected) << "Return inserted a line instead of committing";
}

TEST(KitGalleryDesktopTest, AnInsensitiveButtonIgnoresARealClick) {
    KV_REQUIRE_DESKTOP();
    auto app = startGallery("light");
    auto disabled = app->find("AXButton", "Disabled");
    auto enabled = app->find("AXButton", "Toolbar");
    ASSERT_TRUE(disabled && enabled) << app->describeTree();

    ASSERT_TRUE(app->click(*disabled));
    ASSERT_TRUE(app->click(*enabled));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "click"}, {"widget", "Toolbar"}}));
    EXPECT_TRUE(app->process().eventsMatching({{"event", "click"}, {"widget", "Disabled"}}).empty());
}

TEST(KitGalleryDesktopTest, ScreenshotsInBothAppearances) {
    KV_REQUIRE_DESKTOP();
    for (const char* appearance : {"light", "dark"}) {
        auto app = startGallery(appearance);
        ASSERT_TRUE(app->find("AXButton", "Replay the action"));
        std::this_thread::sleep_for(300ms);
        const auto file = app->screenshot(std::string("gallery-") + appearance);
        EXPECT_TRUE(!file.empty() && std::filesystem::file_size(file) > 0) << appearance;
    }
}

// Everything the gallery shows besides the buttons and the field, by role and accessible name.
struct Expected {
    const char* role;
    const char* name;
};
constexpr Expected kIndicators[] = {
    {"AXProgressIndicator", "Progress"},
    {"AXGroup", "Loading"},
    {"AXGroup", "Working"},
    {"AXGroup", "Replay Success Rate: 62.5%"},
    {"AXGroup", "Favicon"},
    {"AXImage", "⇥ autocomplete"},
    {"AXImage", "⏎ replay"},
    {"AXButton", "Copy"},
    {"AXButton", "Save"},
    {"AXButton", "Rating"},
    {"AXGroup", "Grid flow"},
    {"AXGroup", "Adaptive stack"},
};

TEST(KitGalleryDesktopTest, IndicatorsAreShownAndNamedInBothAppearances) {
    KV_REQUIRE_DESKTOP();
    for (const char* appearance : {"light", "dark"}) {
        auto app = startGallery(appearance);
        for (const auto& expected : kIndicators) {
            auto widget = app->find(expected.role, expected.name, 5s);
            ASSERT_TRUE(widget) << appearance << ": no " << expected.role << " \"" << expected.name << "\"\n"
                                << app->describeTree();
            EXPECT_GT(widget->frame.width(), 0) << expected.name;
            EXPECT_GT(widget->frame.height(), 0) << expected.name;
        }
        ASSERT_TRUE(app->moveAway());
        std::this_thread::sleep_for(300ms);
        const auto file = app->screenshot(std::string("indicators-") + appearance);
        EXPECT_TRUE(!file.empty() && std::filesystem::file_size(file) > 0) << appearance;
    }
}

TEST(KitGalleryDesktopTest, ScoreBadgeOpensItsPopoverUnderThePointer) {
    KV_REQUIRE_DESKTOP();
    auto app = startGallery("light");
    auto score = app->find("AXGroup", "Replay Success Rate: 62.5%");
    ASSERT_TRUE(score) << app->describeTree();
    // The window may have come up under the pointer: once the pointer has gone, the popover is closed.
    ASSERT_TRUE(app->moveAway());
    EXPECT_TRUE(eventually([&] { return !app->find("AXStaticText", "62.5%", 0ms, Presence::onScreen); }, 5s))
        << "the popover stays open with the pointer away";
    ASSERT_TRUE(app->hover(*score));
    auto rate = app->find("AXStaticText", "62.5%", 5s, Presence::onScreen);
    ASSERT_TRUE(rate) << app->describeTree();
    EXPECT_TRUE(app->find("AXStaticText", "Replay Success Rate:", 5s, Presence::onScreen))
        << app->describeTree();
    EXPECT_FALSE(app->screenshot("score-popover").empty());
}

TEST(KitGalleryDesktopTest, GhostButtonAndSymbolPickerTakeRealClicks) {
    KV_REQUIRE_DESKTOP();
    auto app = startGallery("light");
    auto copy = app->find("AXButton", "Copy");
    auto rating = app->find("AXButton", "Rating");
    ASSERT_TRUE(copy && rating) << app->describeTree();

    ASSERT_TRUE(app->click(*copy));
    ASSERT_TRUE(app->process().waitForEvent({{"event", "click"}, {"widget", "Copy"}}));

    ASSERT_TRUE(app->click(*rating));
    auto filled = app->find("AXButton", "star.fill", 5s, Presence::onScreen);
    ASSERT_TRUE(filled) << app->describeTree();
    EXPECT_FALSE(app->screenshot("symbol-picker-open").empty());
    ASSERT_TRUE(app->click(*filled)); // where the popover stands once its opening transition ended
    auto chosen = app->process().waitForEvent({{"event", "select"}, {"widget", "Rating"}});
    ASSERT_TRUE(chosen);
    EXPECT_EQ((*chosen)["text"], "star.fill");
    EXPECT_EQ(app->process().eventsMatching({{"event", "select"}}).size(), 1u);
}

} // namespace
} // namespace kv::test
