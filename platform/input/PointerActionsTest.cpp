/*
 * Checks clicks, drags, wheel scrolling and animated pointer moves against a fake sink that logs
 * each posted event. Many cases compare the text form of the log, so both the kind and the order
 * of events count. Hooks that run after an event, or when the fake clock sleeps, cancel the token
 * or shift the pointer halfway through an operation. That places an interruption at an exact step
 * without threads or real waiting.
 */
#include "platform/input/PointerActions.h"

#include "platform/core/fake/FakeClock.h"
#include "platform/input/AnimatedMove.h"
#include "platform/input/WheelScroller.h"
#include "platform/input/fake/FakeInputSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kv::platform;

namespace {

using Texts = std::vector<std::string>;

TEST(PointerActions, ClicksOfEveryKind) {
    struct Case {
        MouseButton button;
        ClickCount count;
        Texts events;
    };
    const Case cases[] = {
        {MouseButton::left, ClickCount::single, {"press left", "release left"}},
        {MouseButton::right, ClickCount::single, {"press right", "release right"}},
        {MouseButton::middle, ClickCount::single, {"press middle", "release middle"}},
        {MouseButton::left, ClickCount::twice, {"press left", "release left", "press left", "release left"}},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        ASSERT_TRUE(click(sink, c.button, c.count));
        EXPECT_EQ(sink.eventTexts(), c.events) << toString(c.button);
    }
}

TEST(PointerActions, CancelledDoubleClickNeverLeavesTheButtonDown) {
    // The number is how many events go out before the cancellation, in the order press, release,
    // press, release. With 0 nothing is posted; with 1 the pending release still goes out and the
    // second press is refused; with 2 the second press is refused as well; with 3 only the last
    // release remains, so the click succeeds.
    for (size_t cancelAfter : {0u, 1u, 2u, 3u}) {
        FakeInputSink sink;
        CancellationSource source;
        // The hook first runs with a count of 1, so cancelling after no events has to be done up
        // front.
        if (cancelAfter == 0)
            source.cancel();
        sink.setOnEvent([&](size_t n) {
            if (n == cancelAfter)
                source.cancel();
        });
        auto result = click(sink, MouseButton::left, ClickCount::twice, source.token());
        auto events = sink.eventTexts();
        EXPECT_EQ(result.has_value(), cancelAfter == 3)
            << cancelAfter; // after the last press nothing is left to cancel
        EXPECT_EQ(std::count(events.begin(), events.end(), "press left"),
                  std::count(events.begin(), events.end(), "release left"))
            << cancelAfter;
    }
}

TEST(PointerActions, DragPressesMovesAndReleasesEvenWhenCancelled) {
    FakeInputSink sink;
    FakeClock clock;
    // Two steps over 100 pixels stop at 50 and 100. The move to the starting point comes before
    // the press and is not one of the steps.
    ASSERT_TRUE(drag(sink, clock, {0, 0}, {100, 0}, DragOptions{2, std::chrono::milliseconds(10)}));
    EXPECT_EQ(sink.eventTexts(), (Texts{"move (0.0, 0.0)", "press left", "move (50.0, 0.0)",
                                        "move (100.0, 0.0)", "release left"}));

    FakeInputSink cancelled;
    CancellationSource source;
    // The first sleep follows the press, so the cancellation arrives while the button is held and
    // before the first motion step. The log must then go straight from press to release.
    clock.setOnSleep([&] { source.cancel(); });
    auto result = drag(cancelled, clock, {0, 0}, {100, 0}, DragOptions{2, std::chrono::milliseconds(10)},
                       source.token());
    ASSERT_FALSE(result);
    EXPECT_EQ(cancelled.eventTexts(), (Texts{"move (0.0, 0.0)", "press left", "release left"}));
}

TEST(PointerActions, UnusableCoordinatesPostNothing) {
    FakeInputSink sink;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(clickAt(sink, {nan, 1}, MouseButton::left).error().error, InputError::invalidArgument);
    // 1e300 is finite, so this needs the range check and not just the finiteness check. Neither
    // point may lead to a click, which would land wherever the pointer happened to be.
    EXPECT_EQ(clickAt(sink, {1e300, 1}, MouseButton::left).error().error, InputError::invalidArgument);
    EXPECT_TRUE(sink.events().empty());
}

TEST(WheelScroller, CarriesTheRemainderAcrossCalls) {
    struct Step {
        double pixels;
        int clicks;
        double carried;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // At 50 pixels per click, 20 + 20 + 20 = 60 gives one click and carries 10. After a carry of
    // 30, -60 leaves -30 and no click; a further -30 makes -60, one click down with -10 carried.
    const Case cases[] = {
        {"small scrolls add up", {{20, 0, 20}, {20, 0, 40}, {20, 1, 10}}},
        {"exact clicks", {{100, 2, 0}}},
        {"direction change cancels the carry", {{30, 0, 30}, {-60, 0, -30}, {-30, -1, -10}}},
        {"remainder after many clicks", {{175, 3, 25}, {25, 1, 0}}},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        WheelScroller scroller(50);
        for (const auto& step : c.steps) {
            // The log is emptied but the scroller is kept, so the direction check below sees this
            // step's clicks alone while the carry runs on.
            sink.clearEvents();
            auto posted = scroller.scrollBy(sink, step.pixels);
            ASSERT_TRUE(posted) << c.name;
            // The returned count has no sign; the direction shows only in the events. A step of 0
            // clicks posts none, so the loop below has nothing to compare.
            EXPECT_EQ(*posted, std::abs(step.clicks)) << c.name;
            EXPECT_DOUBLE_EQ(scroller.carried(), step.carried) << c.name;
            for (const auto& e : sink.events())
                EXPECT_EQ(e.direction, step.clicks > 0 ? WheelDirection::up : WheelDirection::down) << c.name;
        }
    }
}

TEST(WheelScroller, RefusesUnusableAmountsWithoutLosingTheCarry) {
    FakeInputSink sink;
    WheelScroller scroller(50);
    ASSERT_TRUE(scroller.scrollBy(sink, 20));
    for (double bad :
         {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        auto result = scroller.scrollBy(sink, bad);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().error, InputError::invalidArgument);
    }
    // The 20 pixels from the first call must survive all three refusals, and they are too few for
    // a click, so the log is still empty.
    EXPECT_DOUBLE_EQ(scroller.carried(), 20);
    EXPECT_TRUE(sink.events().empty());
}

TEST(WheelScroller, CancellationStopsBeforeTheNextClick) {
    FakeInputSink sink;
    WheelScroller scroller(50);
    CancellationSource source;
    sink.setOnEvent([&](size_t n) {
        if (n == 2)
            source.cancel();
    });
    // -500 pixels ask for ten clicks. The token is cancelled after the second, and the check
    // before the third ends the scroll.
    auto result = scroller.scrollBy(sink, -500, ScrollAxis::vertical, source.token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, InputError::cancelled);
    EXPECT_EQ(sink.events().size(), 2u);
}

TEST(AnimatedMove, ArrivesInTenPointStepsAndMeasuresTheRealPointer) {
    FakeInputSink sink;
    FakeClock clock;
    sink.setPointer({0, 0});
    // The pointer follows each posted move, so 35 pixels take three full steps of 10 and a last
    // one of 5 that lands exactly on the target.
    EXPECT_EQ(animatedMove(sink, clock, {35, 0}, {}, {}, {}), MoveResult::arrived);
    EXPECT_EQ(sink.eventTexts(),
              (Texts{"move (10.0, 0.0)", "move (20.0, 0.0)", "move (30.0, 0.0)", "move (35.0, 0.0)"}));
}

TEST(AnimatedMove, OutcomesTable) {
    struct Case {
        const char* name;
        Point start;
        Point target;
        std::function<void(FakeInputSink&, CancellationSource&)> meddle; // after each event
        MoveResult result;
        bool callbackRan;
    };
    // A pointer at (40, 60) is 60 pixels off the line y = 0 and counts as the user's, while 5
    // pixels off is tolerated. A pointer put back to (0, 0) after each move stays on the line, so
    // it is no takeover, and the step limit has to end the move.
    const Case cases[] = {
        {"already there", {5, 5}, {5.5, 5}, nullptr, MoveResult::arrived, false},
        {"user pulls the pointer off the line",
         {0, 0},
         {200, 0},
         [](FakeInputSink& s, CancellationSource&) {
             s.setPointer({40, 60});
         },
         MoveResult::takenOver,
         true},
        {"a small wobble is tolerated",
         {0, 0},
         {50, 0},
         [](FakeInputSink& s, CancellationSource&) {
             if (s.events().size() == 1)
                 s.setPointer({10, 5});
         },
         MoveResult::arrived,
         false},
        {"cancelled by the run",
         {0, 0},
         {200, 0},
         [](FakeInputSink&, CancellationSource& c) { c.cancel(); },
         MoveResult::cancelled,
         false},
        {"pointer that never moves is bounded",
         {0, 0},
         {200, 0},
         [](FakeInputSink& s, CancellationSource&) {
             s.setPointer({0, 0});
         },
         MoveResult::failed,
         false},
        {"target at the pointer", {0, 0}, {0, 0}, nullptr, MoveResult::arrived, false},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        FakeClock clock;
        CancellationSource source;
        sink.setPointer(c.start);
        // An empty function would throw when called, so the hook is set only if the case has one.
        // The hook itself may call setPointer, because the sink runs it with its mutex released.
        if (c.meddle)
            sink.setOnEvent([&](size_t) { c.meddle(sink, source); });
        bool ran = false;
        MoveOptions options;
        options.maxSteps = 100;
        EXPECT_EQ(animatedMove(sink, clock, c.target, options, source.token(), [&] { ran = true; }), c.result)
            << c.name;
        // The callback is for a takeover alone: a move that is cancelled or fails must not run it.
        EXPECT_EQ(ran, c.callbackRan) << c.name;
    }
}

// X keeps the pointer on whole pixels. Long, shallow moves whose every step rounds the same way
// once drifted off the straight line until they counted as the user's hand.
TEST(AnimatedMove, WholePixelPointerNeverCountsAsTheUser) {
    struct Case {
        Point start;
        Point target;
    };
    const Case cases[] = {
        {{1267, 201}, {481.12, 18.58}}, {{10, 10}, {1000, 230}}, {{1200, 790}, {300, 400}},
        {{640, 10}, {700, 790}},        {{5, 400}, {1275, 395}}, {{900, 100}, {100, 700}},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        FakeClock clock;
        sink.setPointer(c.start);
        // After each event the pointer is rounded, so what animatedMove reads back can differ from
        // what it posted by up to half a pixel on each axis.
        sink.setOnEvent([&](size_t) {
            auto p = *sink.pointerPosition();
            sink.setPointer({std::round(p.x), std::round(p.y)});
        });
        bool takenOver = false;
        EXPECT_EQ(animatedMove(sink, clock, c.target, {}, {}, [&] { takenOver = true; }), MoveResult::arrived)
            << toString(c.start) << " -> " << toString(c.target);
        EXPECT_FALSE(takenOver);
        // These are the points as posted, before rounding. Each must stay within a pixel of the
        // straight line, so drift is caught even when the move arrives.
        for (const InputEvent& e : sink.events())
            EXPECT_LT(distanceToLine(e.point, c.start, c.target), 1.0) << toString(e);
    }
}

TEST(AnimatedMove, UnreadablePointerFails) {
    FakeInputSink sink;
    FakeClock clock;
    // Reading the position now returns an error, and the move must give up before it posts
    // anything.
    sink.setPointerAvailable(false);
    EXPECT_EQ(animatedMove(sink, clock, {10, 10}, {}, {}, {}), MoveResult::failed);
    EXPECT_TRUE(sink.events().empty());
}

} // namespace
