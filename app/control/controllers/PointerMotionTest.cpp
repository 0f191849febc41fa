/*
 * Drives slowlyMoveMouseTo against a fake pointer and clock, and checks distanceToLine on its own.
 * The main test is a table: a hook on the sink plays the user's hand or the screen by overwriting
 * the pointer after an event, and the next pass of the motion reads that position back. The
 * outcome and an upper bound on posted events are then compared.
 */
#include "app/control/controllers/PointerMotion.h"

#include "platform/core/fake/FakeClock.h"
#include "platform/input/fake/FakeInputSink.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::app {
namespace {

using agent::OutcomeType;

TEST(PointerMotionTest, MotionTable) {
    struct Case {
        const char* name;
        platform::Point start;
        platform::Point target;
        std::function<void(platform::FakeInputSink&, size_t)> hand; // runs after each event
        OutcomeType result;
        std::size_t maxMoves;
    };
    const Case cases[] = {
        {"already there: no event", {50, 50}, {50.4, 50}, nullptr, OutcomeType::success, 0},
        {"straight line in 10-point steps", {0, 0}, {100, 0}, nullptr, OutcomeType::success, 10},
        {"a nudge within 10 points goes on",
         {0, 0},
         {0, 100},
         [](platform::FakeInputSink& sink, size_t n) {
             // The pointer is now 6 points off the vertical line, under the limit of 10, so the
             // next step aims at {0, 40}, back on the line.
             if (n == 3)
                 sink.setPointer({6, 30});
         },
         OutcomeType::success,
         20},
        {"the user's hand far off the line disengages",
         {0, 0},
         {0, 100},
         [](platform::FakeInputSink& sink, size_t n) {
             if (n == 3)
                 sink.setPointer({40, 30});
         },
         OutcomeType::canceled,
         3},
        {"a screen of whole pixels: a long slanted motion stays on its line",
         {140, 767},
         {411.27, 91.04},
         [](platform::FakeInputSink& sink, size_t) {
             // Rounding leaves the pointer at best on {411, 91}, about 0.27 from the target and so
             // within the arrival distance of 1.
             const auto at = *sink.pointerPosition();
             sink.setPointer({std::round(at.x), std::round(at.y)});
         },
         OutcomeType::success,
         80},
        {"a pointer held in place stops after 50 steps",
         {0, 0},
         {0, 100},
         [](platform::FakeInputSink& sink, size_t) {
             // The second pass still counts as progress (100 to 80). The count of stale steps then
             // starts afresh and reaches 50 on pass 52, which ends before moving: 51 moves.
             sink.setPointer({0, 20});
         },
         OutcomeType::failure,
         51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::FakeInputSink sink;
        sink.setPointer(c.start);
        if (c.hand)
            sink.setOnEvent([&](size_t n) { c.hand(sink, n); });
        platform::FakeClock clock;
        EXPECT_EQ(slowlyMoveMouseTo(sink, clock, c.target), c.result);
        EXPECT_LE(sink.events().size(), c.maxMoves);
    }
}

TEST(PointerMotionTest, UnreadablePointerFails) {
    platform::FakeInputSink sink;
    sink.setPointerAvailable(false);
    platform::FakeClock clock;
    EXPECT_EQ(slowlyMoveMouseTo(sink, clock, {10, 10}), OutcomeType::failure);
    EXPECT_TRUE(sink.events().empty());
}

// The token is tested before the first step, so no event goes out.
TEST(PointerMotionTest, CancelledTokenEndsTheMotion) {
    platform::FakeInputSink sink;
    platform::FakeClock clock;
    platform::CancellationSource source;
    source.cancel();
    EXPECT_EQ(slowlyMoveMouseTo(sink, clock, {100, 100}, source.token()), OutcomeType::canceled);
    EXPECT_TRUE(sink.events().empty());
}

TEST(PointerMotionTest, DistanceToLine) {
    EXPECT_DOUBLE_EQ(distanceToLine({5, 3}, {0, 0}, {10, 0}), 3);
    EXPECT_DOUBLE_EQ(distanceToLine({50, -4}, {0, 0}, {10, 0}), 4); // the infinite line
    EXPECT_TRUE(std::isnan(distanceToLine({1, 1}, {2, 2}, {2, 2})));
}

} // namespace
} // namespace kv::app
