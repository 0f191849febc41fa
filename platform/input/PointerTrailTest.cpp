/*
 * Checks which observed positions the trail puts down to the program, how its capacity drops old
 * entries, and that moves through a sink feed the trail. Times are passed in as plain values, so
 * no test has to wait.
 */
#include "platform/input/PointerTrail.h"

#include "platform/input/fake/FakeInputSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace kv::platform;
using namespace std::chrono_literals;

namespace {

TEST(PointerTrail, ExplainsPositionsPostedWithinTheWindowAndTolerance) {
    const PointerTrail::TimePoint t0{};
    struct Case {
        const char* name;
        Point observed;
        std::chrono::milliseconds later; // after the last post
        bool explained;
    };
    // Posted (100, 100) at t0 and (200, 100) at t0 + 10 ms; window 2 s, tolerance 2.
    const Case cases[] = {
        {"the last post exactly", {200, 100}, 0ms, true},
        {"the last post, rounded", {201, 99}, 0ms, true},
        {"an earlier post still in the window", {100, 101}, 1500ms, true},
        {"an earlier post past the window", {100, 100}, 2500ms, false},
        {"the last post long after: the pointer rests there", {200, 100}, 60s, true},
        {"beyond the tolerance", {204, 100}, 0ms, false},
        {"between two posts", {150, 100}, 0ms, false},
    };
    for (const Case& c : cases) {
        PointerTrail trail;
        trail.record({100, 100}, t0);
        trail.record({200, 100}, t0 + 10ms);
        // The delay counts from the second post. At 1500 ms the first post is 1510 ms old and
        // inside the 2 s window; at 2500 ms it is 2510 ms old and outside.
        EXPECT_EQ(trail.explains(c.observed, t0 + 10ms + c.later, 2.0), c.explained) << c.name;
    }
}

TEST(PointerTrail, EmptyExplainsNothingAndCapacityBoundsIt) {
    PointerTrail empty;
    EXPECT_FALSE(empty.explains({0, 0}, {}, 100.0));
    EXPECT_FALSE(empty.lastPosted());

    // All five posts carry the same time, so the window removes none of them. The capacity of 3
    // leaves 20, 30 and 40.
    PointerTrail small({.window = 10s, .capacity = 3});
    for (int i = 0; i < 5; ++i)
        small.record({double(i * 10), 0}, {});
    EXPECT_FALSE(small.explains({0, 0}, {}, 1.0)) << "the oldest went first";
    EXPECT_TRUE(small.explains({20, 0}, {}, 1.0));
    EXPECT_EQ(small.lastPosted(), (Point{40, 0}));
}

TEST(PointerTrail, TheSinkRecordsEveryUsableMove) {
    FakeInputSink sink;
    ASSERT_TRUE(sink.moveTo({30, 40}));
    EXPECT_EQ(sink.ownMoves().lastPosted(), (Point{30, 40}));
    sink.setPointer({500, 500}); // the user's hand: nothing recorded
    EXPECT_EQ(sink.ownMoves().lastPosted(), (Point{30, 40}));
    (void)sink.moveTo({std::nan(""), 1});
    // A NaN entry would compare as near to nothing and hide the place where the pointer really
    // rests.
    EXPECT_EQ(sink.ownMoves().lastPosted(), (Point{30, 40}));
}

} // namespace
