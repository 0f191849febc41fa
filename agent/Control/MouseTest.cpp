/*
 * Runs the pointer functions against fake devices and compares the posted events, the recorded
 * sleeps and the outcomes. Hooks on the fake input and clock move the pointer or cancel the run at
 * a chosen moment, which plays the part of a user who steps in midway. The wheel scroller belongs
 * to the process and not to the fake environment, so the fixture clears it before each use.
 */
#include "agent/Control/Mouse.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// Without the reset, pixels left by one test would count in the next: 40 left over and 20 more
// already make a wheel click.
struct MouseDevices : testing::FakeEnvironment {
    MouseDevices() { resetWheelRemainder(*environment); }
    // Counts the events whose whole text equals the given one.
    size_t count(const std::string& text) const {
        auto events = input->eventTexts();
        return size_t(std::count(events.begin(), events.end(), text));
    }
};

// Each case lists the complete events and sleeps in order, so an extra event or a missing pause
// fails it as well.
TEST(Mouse, Clicks) {
    struct Case {
        const char* name;
        std::optional<Point> point;
        ClickType type;
        bool withCommand;
        Events events;
        std::vector<std::chrono::milliseconds> sleeps;
    } cases[] = {
        {"left where the pointer is",
         std::nullopt,
         ClickType::left,
         false,
         {"press left", "release left"},
         {}},
        {"right at a point",
         Point{5, 6},
         ClickType::right,
         false,
         {"move (5.0, 6.0)", "press right", "release right"},
         {}},
        {"double click is four button events",
         std::nullopt,
         ClickType::doubleClick,
         false,
         {"press left", "release left", "press left", "release left"},
         {}},
        {"command held 60 ms around the click",
         std::nullopt,
         ClickType::left,
         true,
         {"down Control_L", "press left", "release left", "up Control_L"},
         {60ms, 60ms}},
    };
    for (const auto& c : cases) {
        // Fresh devices for each case, so the events and sleeps of one do not show up in the next.
        MouseDevices devices;
        EXPECT_TRUE(clickMouse(*devices, c.point, c.type, c.withCommand)) << c.name;
        EXPECT_EQ(devices.input->eventTexts(), c.events) << c.name;
        EXPECT_EQ(devices.sleepsMs(), c.sleeps) << c.name;
    }
}

TEST(Mouse, ClickWithoutAPointerPostsNothing) {
    MouseDevices devices;
    devices.input->setPointerAvailable(false);
    // Asks for Command on purpose: the pointer is checked before the key goes down, so not even a
    // key event may appear.
    EXPECT_FALSE(clickMouse(*devices, std::nullopt, ClickType::left, true));
    EXPECT_TRUE(devices.input->events().empty());
}

TEST(Mouse, AnimatedMoveArrivesInTenPointSteps) {
    MouseDevices devices;
    EXPECT_EQ(slowlyMoveMouseTo(*devices, {100, 0}), OutcomeType::success);
    // 100 points in steps of 10 make ten events, the last of them exactly on the target.
    EXPECT_EQ(devices.input->events().size(), 10u);
    EXPECT_EQ(devices.input->eventTexts().back(), "move (100.0, 0.0)");
}

TEST(Mouse, TargetWithinOnePointIsReachedWithoutAnEvent) {
    MouseDevices devices;
    devices.input->setPointer({10, 10});
    // The target is about 0.7 points away, which already counts as arrived.
    EXPECT_EQ(slowlyMoveMouseTo(*devices, {10.5, 10.5}), OutcomeType::success);
    EXPECT_TRUE(devices.input->events().empty());
}

// The takeover must outlast the move it interrupts: the run stays cancelled, so the scroll and the
// second move end at once.
TEST(Mouse, UserTakeoverCancelsTheMoveAndEveryLaterLoop) {
    MouseDevices devices;
    // After the third event the pointer jumps to a point 200 below the line of the move, far
    // beyond the 10 points the move tolerates.
    devices.input->setOnEvent([&](size_t n) {
        if (n == 3)
            devices.input->setPointer({30, 200}); // the user's hand, far off the line
    });
    llm::ScopedLogCapture log;
    EXPECT_EQ(slowlyMoveMouseTo(*devices, {300, 0}), OutcomeType::canceled);
    EXPECT_TRUE(devices.cancellation.load());
    EXPECT_TRUE(log.contains("Disengaging autopilot mode.\n"));
    // The same amount succeeds in a run that is not cancelled.
    EXPECT_EQ(Mouse::scrollMouseBy(*devices, 100), OutcomeType::canceled);
    EXPECT_EQ(slowlyMoveMouseTo(*devices, {0, 0}), OutcomeType::canceled);
}

// Covers both ways to lose the click: a takeover during the move, and a run cancelled before the
// move starts.
TEST(Mouse, CancelledMoveNeverClicks) {
    MouseDevices devices;
    devices.input->setOnEvent([&](size_t n) {
        if (n == 2)
            devices.input->setPointer({0, 100});
    });
    clickMouseAt(*devices, {200, 0}, {.slower = true});
    // The move had begun, so there are move events; only the press must be missing.
    EXPECT_EQ(devices.count("press left"), 0u);
    devices.cancellation = false;
    devices.input->setOnEvent({});
    devices.input->clearEvents();
    // Cancelled before the call this time, so not even a move event is expected.
    devices.cancellation = true;
    clickMouseAt(*devices, {200, 0}, {.slower = true});
    EXPECT_TRUE(devices.input->events().empty());
}

TEST(Mouse, MoveThatNeverReachesThePointerIsBounded) {
    MouseDevices devices;
    // Puts the pointer back after each event. It is then 10 points from the first step, not more
    // than 10, so this is no takeover but a move that makes no progress, and only the step limit
    // ends it.
    devices.input->setOnEvent([&](size_t) { devices.input->setPointer({0, 0}); });
    EXPECT_EQ(slowlyMoveMouseTo(*devices, {100, 0}), OutcomeType::failure);
    EXPECT_EQ(devices.input->events().size(), 2000u);
}

// The wheel counts assume 50 pixels a click: 200 pixels are ten chunks and four clicks, -100 are
// five chunks and two clicks down, and the 40 pixels scrolled for 45 stay below one click.
TEST(Mouse, ScrollChunksAndRemainder) {
    struct Case {
        const char* name;
        double amount;
        OutcomeType result;
        size_t chunks; // one 10 ms pause per chunk
        size_t wheelUp, wheelDown;
    } cases[] = {
        {"below one pixel scrolls nothing", 0.7, OutcomeType::success, 0, 0, 0},
        {"small negative amount is one chunk", -7, OutcomeType::success, 1, 0, 0},
        {"45 scrolls two chunks of 20, the rest is dropped", 45, OutcomeType::success, 2, 0, 0},
        {"200 pixels are four wheel clicks", 200, OutcomeType::success, 10, 4, 0},
        {"negative amounts turn the wheel down", -100, OutcomeType::success, 5, 0, 2},
        {"not a number is refused", std::nan(""), OutcomeType::failure, 0, 0, 0},
        {"infinity is refused", std::numeric_limits<double>::infinity(), OutcomeType::failure, 0, 0, 0},
    };
    for (const auto& c : cases) {
        MouseDevices devices;
        EXPECT_EQ(Mouse::scrollMouseBy(*devices, c.amount), c.result) << c.name;
        // One sleep follows each chunk, so the number of sleeps is the number of chunks; refused
        // amounts and those cut to 0 have none.
        EXPECT_EQ(devices.clock->sleeps().size(), c.chunks) << c.name;
        EXPECT_EQ(devices.count("wheel up"), c.wheelUp) << c.name;
        EXPECT_EQ(devices.count("wheel down"), c.wheelDown) << c.name;
    }
}

// Two separate calls on the same devices: 40 and 20 pixels make 60, which passes the 50 of a click
// only if the first 40 were kept.
TEST(Mouse, ScrollRemainderCarriesIntoTheNextScroll) {
    MouseDevices devices;
    Mouse::scrollMouseBy(*devices, 40); // 40 of the 50 pixels of a click
    EXPECT_EQ(devices.count("wheel up"), 0u);
    Mouse::scrollMouseBy(*devices, 20);
    EXPECT_EQ(devices.count("wheel up"), 1u);
}

TEST(Mouse, TakeoverDuringScrollingStopsIt) {
    MouseDevices devices;
    // Cancels the run during the first pause. The check before the second chunk sees it, so one
    // sleep is recorded where 100 pixels would otherwise take five.
    devices.clock->setOnSleep([&devices] { devices.cancellation = true; });
    llm::ScopedLogCapture log;
    EXPECT_EQ(Mouse::scrollMouseBy(*devices, 100), OutcomeType::canceled);
    EXPECT_EQ(devices.clock->sleeps().size(), 1u);
    EXPECT_TRUE(log.contains("Mouse.scrollMouseBy: canceled during scrolling"));
}

// No amount here fills a chunk of 20, so the completion runs inside the call and the counter can
// be read at once, without waiting for the queue.
TEST(Mouse, AsyncScrollBelowOneChunkCompletesAtOnce) {
    MouseDevices devices;
    for (double amount : {19.0, 0.0, -19.0}) {
        int completions = 0;
        scrollMouseByAsync(*devices, amount, [&] { ++completions; });
        EXPECT_EQ(completions, 1) << amount;
    }
}

TEST(Mouse, DragPressesMovesAndReleases) {
    MouseDevices devices;
    // With no starting point there is no move before the press; the events must then come in
    // exactly this order, since a move before the press would drag nothing.
    EXPECT_EQ(Mouse::clickAndDrag(*devices, std::nullopt, {50, 60}), OutcomeType::success);
    EXPECT_EQ(devices.input->eventTexts(), (Events{"press left", "move (50.0, 60.0)", "release left"}));
}

TEST(Mouse, PositionsInsideARectangle) {
    // Width and height differ, so the insets are 10 across and 20 down, and a mix-up of the two
    // axes would show.
    const Rect r{0, 0, 60, 120};
    struct Case {
        ElementPosition position;
        Point expected;
    } cases[] = {{ElementPosition::topLeft, {10, 20}},      {ElementPosition::topCenter, {30, 20}},
                 {ElementPosition::topRight, {50, 20}},     {ElementPosition::middleLeft, {10, 60}},
                 {ElementPosition::center, {30, 60}},       {ElementPosition::middleRight, {50, 60}},
                 {ElementPosition::bottomLeft, {10, 100}},  {ElementPosition::bottomCenter, {30, 100}},
                 {ElementPosition::bottomRight, {50, 100}}, {ElementPosition::anywhere, {30, 60}}};
    for (const auto& c : cases) {
        EXPECT_EQ(getCoordinate(c.position, r), c.expected) << toString(c.position);
        // There and back through the text: if two positions shared a text, the later one would
        // come back as the earlier.
        EXPECT_EQ(elementPositionFromString(toString(c.position)), c.position);
    }
    // The lookup respects case: the text is "center".
    EXPECT_FALSE(elementPositionFromString("Center"));
    EXPECT_EQ(clickTypeFromString("doubleClick"), ClickType::doubleClick);
    // A part of a text is not enough to match.
    EXPECT_FALSE(clickTypeFromString("double"));
}

} // namespace
} // namespace kv::agent
