// The animated indicators in a window of this process: they tick only while shown, the progress
// bar's fill follows its rule, and the score badge opens its popover on hover.

#include "app/ui/LoadingIndicators.h"
#include "app/ui/ProgressBar.h"
#include "app/ui/ScoreIndicator.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// Starts the kit session only if the desktop is complete; KV_REQUIRE_DESKTOP opens each test to
// handle the rest.
class IndicatorsDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (kv::test::missingDesktopPieces().empty())
            ASSERT_TRUE(testing::startKitSession());
    }
};

TEST_F(IndicatorsDesktopTest, AnimationsTickOnlyWhileShown) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
    LoadingView ring;
    JumpingDotsView dots({});
    ProgressBar bar({0.3, 0.4, 1, 1}, {1, 1, 1, 1}, 0, 1, 0.5);
    box.pack_start(ring, Gtk::PACK_SHRINK);
    box.pack_start(dots, Gtk::PACK_SHRINK);
    box.pack_start(bar, Gtk::PACK_SHRINK);
    window.add(box);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return ring.isTicking() && dots.isTicking() && bar.isTicking(); }));
    // The tick count is a static total and not tied to one indicator, so the test compares against
    // a starting value instead of expecting a fixed number.
    const auto before = AnimatedArea::totalTicks();
    EXPECT_TRUE(testing::serveUntil([&] { return AnimatedArea::totalTicks() > before + 6; }, 3s));

    window.hide();
    EXPECT_TRUE(testing::serveUntil([&] {
        return !ring.isTicking() && !dots.isTicking() && !bar.isTicking();
    })) << ring.isTicking()
        << dots.isTicking() << bar.isTicking();
    // Taken only after all three have stopped ticking. The 300 ms that follow must then add
    // nothing, which also rules out a tick that goes on without any of them reporting it.
    const auto hidden = AnimatedArea::totalTicks();
    testing::serveFor(300ms);
    EXPECT_EQ(AnimatedArea::totalTicks(), hidden);
}

// Spreads three indicators over two windows to show that the ticker is shared across windows and
// that its subscriber count follows visibility: 3 with both windows shown, 1 after the first is
// hidden, and none running after the second.
TEST_F(IndicatorsDesktopTest, AllIndicatorsShareOneTickThatStopsWhenTheyAreHidden) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window first, second;
    Gtk::Box firstBox(Gtk::ORIENTATION_VERTICAL);
    LoadingView ring;
    JumpingDotsView dots({});
    JumpingDotsView otherDots({});
    firstBox.pack_start(ring, Gtk::PACK_SHRINK);
    firstBox.pack_start(dots, Gtk::PACK_SHRINK);
    first.add(firstBox);
    second.add(otherDots);
    first.show_all();
    second.show_all();
    ASSERT_TRUE(
        testing::serveUntil([&] { return ring.isTicking() && dots.isTicking() && otherDots.isTicking(); }));
    EXPECT_TRUE(FrameTicker::isRunning());
    EXPECT_EQ(FrameTicker::subscribers(), 3u);

    // Two dot indicators move in step, whenever each appeared.
    const auto frames = FrameTicker::frames();
    // Lets several frames pass after both are ticking, so that the offsets compared come from
    // running animations and not from a starting position.
    ASSERT_TRUE(testing::serveUntil([&] { return FrameTicker::frames() > frames + 3; }));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(dots.offsets()[i], otherDots.offsets()[i], 1.0 / 16) << i;

    first.hide();
    ASSERT_TRUE(testing::serveUntil([&] { return !ring.isTicking(); }));
    // Hiding the first window takes away both the ring and its dots, which leaves only otherDots.
    EXPECT_EQ(FrameTicker::subscribers(), 1u);
    second.hide();
    ASSERT_TRUE(testing::serveUntil([&] { return !otherDots.isTicking(); }));
    EXPECT_FALSE(FrameTicker::isRunning());
}

// A new value moves the fill smoothly only if it is above the value held before the last change,
// not above the current one. After 0.9 and then 0.1, the value 0.3 is more than 0.1 but is held
// against 0.9, so it jumps; the 0.5 after it is held against 0.1 and moves.
TEST_F(IndicatorsDesktopTest, ProgressFillRisesSmoothlyAndFallsAtOnce) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    ProgressBar bar({0, 0, 1, 1}, {1, 1, 1, 1}, 0, 1, 0.2);
    window.set_default_size(200, 5);
    window.add(bar);
    window.show_all();
    // The expected widths below are all fractions of 200 pixels, so the bar must have that width
    // first.
    ASSERT_TRUE(testing::serveUntil([&] { return bar.get_allocated_width() == 200 && bar.isTicking(); }));
    // The bounds are 0 and 1, so 0.2 fills 0.2 × 200 = 40 pixels.
    EXPECT_DOUBLE_EQ(bar.fillWidth(), 40);

    bar.setProgress(0.9); // above 0 (the value before the last change): moves
    // The target is 0.9 × 200 = 180; a smaller width straight after the call shows that the fill
    // is still on its way.
    EXPECT_LT(bar.fillWidth(), 180);
    // The comparison is exact: the movement has to end on the target itself, not merely near it.
    EXPECT_TRUE(testing::serveUntil([&] { return bar.fillWidth() == 180; }, 2s));
    bar.setProgress(0.1); // jumps
    EXPECT_DOUBLE_EQ(bar.fillWidth(), 20);
    bar.setProgress(0.3); // not above 0.9: jumps
    EXPECT_DOUBLE_EQ(bar.fillWidth(), 60);
    bar.setProgress(0.5); // above 0.1: moves
    EXPECT_LT(bar.fillWidth(), 100);
}

// Equal bounds leave a range of zero, where the share of progress would be 0 / 0; the fill has to
// be 0 and not NaN.
TEST_F(IndicatorsDesktopTest, EqualBoundsGiveAnEmptyFill) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    ProgressBar bar({0, 0, 1, 1}, {1, 1, 1, 1}, 0.5, 0.5, 0.5);
    window.set_default_size(200, 5);
    window.add(bar);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return bar.get_allocated_width() == 200; }));
    testing::serveFor(50ms);
    EXPECT_EQ(bar.fillWidth(), 0);
}

TEST_F(IndicatorsDesktopTest, ScoreBadgeShowsItsBatteryAndOpensOnHover) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    ScoreIndicator badge(0.625f, 5, 8);
    window.add(badge);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return badge.get_mapped(); }));
    // 0.625 is 62.5 %, exactly the lower bound of the 75 step, which includes its bound.
    EXPECT_EQ(badge.symbol(), "battery.75");

    // Hands the badge a made-up crossing directly, so the real pointer's position plays no part
    // and the hover state can be checked as soon as the call returns. The ancestor detail marks a
    // crossing between the badge and its surroundings, not one to a child.
    auto cross = [&](GdkEventType type) {
        GdkEventCrossing crossing{};
        crossing.type = type;
        crossing.detail = GDK_NOTIFY_ANCESTOR;
        crossing.window = badge.get_window()->gobj();
        gtk_widget_event(GTK_WIDGET(badge.gobj()), reinterpret_cast<GdkEvent*>(&crossing));
    };
    cross(GDK_ENTER_NOTIFY);
    EXPECT_TRUE(badge.isHovering());
    EXPECT_FALSE(badge.popover().get_visible()) << "the pointer has not moved over the badge yet";
    // Entering alone only sets the hover state; this motion event is what lets the popover open.
    GdkEventMotion motion{};
    motion.type = GDK_MOTION_NOTIFY;
    motion.window = badge.get_window()->gobj();
    motion.x = motion.y = 4;
    gtk_widget_event(GTK_WIDGET(badge.gobj()), reinterpret_cast<GdkEvent*>(&motion));
    EXPECT_TRUE(testing::serveUntil([&] { return badge.popover().get_visible(); }));
    cross(GDK_LEAVE_NOTIFY);
    EXPECT_FALSE(badge.isHovering());
    EXPECT_TRUE(testing::serveUntil([&] { return !badge.popover().get_visible(); }));
}

// GTK reports an entry when a grab ends or a window over the badge closes while the pointer stands
// still (a modal window such as the settings sheet going away), in any crossing mode: the badge is
// hovered then, but its bubble stays closed until the pointer moves over it.
TEST_F(IndicatorsDesktopTest, ScoreBadgeStaysClosedOnAnEntryThePointerDidNotMake) {
    KV_REQUIRE_DESKTOP();
    Gtk::Window window;
    ScoreIndicator badge(0.625f, 5, 8);
    window.add(badge);
    window.show_all();
    ASSERT_TRUE(testing::serveUntil([&] { return badge.get_mapped(); }));

    for (const auto mode :
         {GDK_CROSSING_NORMAL, GDK_CROSSING_GTK_UNGRAB, GDK_CROSSING_UNGRAB, GDK_CROSSING_STATE_CHANGED}) {
        // Adds the crossing mode to failure messages, since the checks are the same in each round.
        SCOPED_TRACE(int(mode));
        GdkEventCrossing crossing{};
        crossing.type = GDK_ENTER_NOTIFY;
        crossing.detail = GDK_NOTIFY_ANCESTOR;
        crossing.mode = mode;
        crossing.window = badge.get_window()->gobj();
        gtk_widget_event(GTK_WIDGET(badge.gobj()), reinterpret_cast<GdkEvent*>(&crossing));
        // Hovering and the popover are checked separately: the entry counts in each mode, but
        // without a motion event it must not open anything.
        EXPECT_TRUE(badge.isHovering());
        EXPECT_FALSE(badge.popover().get_visible());
        // Leaves again at the end of each round, so that the next one starts without hover and its
        // check can't pass on the state left by the round before.
        crossing.type = GDK_LEAVE_NOTIFY;
        crossing.mode = GDK_CROSSING_NORMAL;
        gtk_widget_event(GTK_WIDGET(badge.gobj()), reinterpret_cast<GdkEvent*>(&crossing));
    }
}

} // namespace
} // namespace kv::app
