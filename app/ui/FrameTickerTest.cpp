// The shared frame tick on a plain GLib main loop: every subscriber once per frame in order, leaving
// and joining from inside a call, and the tick stopping with its last subscriber.

#include "app/ui/FrameTicker.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kv::app {
namespace {

// Turns the default main context until done() holds (bounded, so a broken tick fails, not hangs).
bool turnUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    // Asked once more, so that a condition met in the very last turn still counts.
    return done();
}

// The frame number is kept with the name so that the calls can be sorted into ticks afterwards.
struct Call {
    std::string who;
    std::uint64_t frame;
};

// The ticker's state is shared by the whole process, so each case first checks that the tick is
// stopped and at the end checks that it has stopped again.
TEST(FrameTickerTest, SubscribersRunOncePerFrameInOrderAndMayLeaveOrJoinInside) {
    struct Case {
        const char* name;
        bool bLeavesInFirstCall;
        bool aAddsCInFirstCall;
        std::vector<std::string> firstFrame;
        std::vector<std::string> secondFrame;
    };
    const Case cases[] = {
        {"plain", false, false, {"a", "b"}, {"a", "b"}},
        {"b leaves inside its call", true, false, {"a", "b"}, {"a"}},
        {"c joins inside a's call", false, true, {"a", "b"}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(FrameTicker::isRunning()) << c.name;
        std::vector<Call> calls;
        FrameTicker::Token a = 0, b = 0, extra = 0;
        bool first = true;
        a = FrameTicker::subscribe([&](std::int64_t, std::uint64_t frame) {
            // Recorded before c is added, and `first` is cleared afterwards, so c joins just once.
            // It must not appear in this frame, because the tick fixes its number of calls before
            // the first one.
            calls.push_back({"a", frame});
            if (first && c.aAddsCInFirstCall)
                extra = FrameTicker::subscribe([&](std::int64_t, std::uint64_t f) {
                    calls.push_back({"c", f});
                });
            first = false;
        });
        b = FrameTicker::subscribe([&](std::int64_t, std::uint64_t frame) {
            calls.push_back({"b", frame});
            if (c.bLeavesInFirstCall) {
                // Leaving during the tick only marks the entry; it is erased after the loop over
                // the subscribers, so this callback is not destroyed while it runs.
                FrameTicker::unsubscribe(b);
                b = 0;
            }
        });
        EXPECT_TRUE(FrameTicker::isRunning()) << c.name;
        // 4, 3 and 5 calls for the three cases. The condition is checked between turns of the
        // loop, so the calls of a tick are all recorded by then.
        const std::size_t expectedCalls = c.firstFrame.size() + c.secondFrame.size();
        ASSERT_TRUE(turnUntil([&] { return calls.size() >= expectedCalls; })) << c.name;

        // Frame numbers go on counting from case to case, hence the comparison with the first one
        // seen. They count ticks, not display frames, so the second tick is firstFrame + 1 even if
        // the loop was late.
        const std::uint64_t firstFrame = calls.front().frame;
        std::vector<std::string> got1, got2;
        for (const auto& call : calls) {
            if (call.frame == firstFrame)
                got1.push_back(call.who);
            else if (call.frame == firstFrame + 1)
                got2.push_back(call.who);
        }
        EXPECT_EQ(got1, c.firstFrame) << c.name;
        EXPECT_EQ(got2, c.secondFrame) << c.name;

        // Some tokens are 0 here, such as `extra` when c never joined, and unsubscribe ignores
        // those. The callbacks refer to locals of this pass, so they have to be gone before it
        // ends.
        for (FrameTicker::Token token : {a, b, extra})
            FrameTicker::unsubscribe(token);
        EXPECT_EQ(FrameTicker::subscribers(), 0u) << c.name;
        EXPECT_FALSE(FrameTicker::isRunning()) << c.name << ": the tick kept running without subscribers";
    }
}

// Here the tick ends by another path than above: the subscriber leaves during the dispatch, which
// finds the list empty afterwards and removes its own source.
TEST(FrameTickerTest, TheLastSubscriberLeavingInsideItsCallStopsTheTick) {
    FrameTicker::Token only = 0;
    int calls = 0;
    only = FrameTicker::subscribe([&](std::int64_t, std::uint64_t) {
        ++calls;
        FrameTicker::unsubscribe(only);
    });
    ASSERT_TRUE(turnUntil([&] { return calls > 0; }));
    EXPECT_FALSE(FrameTicker::isRunning());
    EXPECT_EQ(FrameTicker::subscribers(), 0u);
    // Nothing is left to wake the loop for the tick.
    EXPECT_FALSE(g_main_context_pending(nullptr));
    EXPECT_EQ(calls, 1);
}

// Both subscribe before the loop turns, so the first two entries come from one tick.
TEST(FrameTickerTest, EverySubscriberOfATickSeesTheSameMoment) {
    std::vector<std::pair<std::int64_t, double>> seen;
    auto record = [&](std::int64_t frameTime, std::uint64_t) {
        // Inside a tick this returns the value stored at its start; outside it would read the
        // clock on each call.
        seen.emplace_back(frameTime, FrameTicker::frameWallSeconds());
    };
    const auto a = FrameTicker::subscribe(record);
    const auto b = FrameTicker::subscribe(record);
    ASSERT_TRUE(turnUntil([&] { return seen.size() >= 2; }));
    FrameTicker::unsubscribe(a);
    FrameTicker::unsubscribe(b);
    EXPECT_EQ(seen[0].first, seen[1].first);
    // Exact equality is right for these doubles, since both are the same stored number and not two
    // readings.
    EXPECT_EQ(seen[0].second, seen[1].second);
}

TEST(FrameTickerTest, HalfRateSubscribersShareEverySecondFrameAndAloneLetTheTickSleep) {
    struct Case {
        const char* name;
        bool withEveryFrame;
    } const cases[] = {{"half-rate only", false}, {"beside an every-frame subscriber", true}};
    for (const auto& c : cases) {
        ASSERT_FALSE(FrameTicker::isRunning()) << c.name;
        // The counter runs for the whole process, so just the difference is meaningful.
        const std::uint64_t ticksBefore = FrameTicker::frames();
        std::vector<std::uint64_t> first, second, every;
        const auto a = FrameTicker::subscribe([&](std::int64_t, std::uint64_t f) { first.push_back(f); },
                                              FrameTicker::Rate::halfRate);
        const auto b = FrameTicker::subscribe([&](std::int64_t, std::uint64_t f) { second.push_back(f); },
                                              FrameTicker::Rate::halfRate);
        FrameTicker::Token e = 0;
        if (c.withEveryFrame)
            e = FrameTicker::subscribe([&](std::int64_t, std::uint64_t f) { every.push_back(f); });
        // Waiting for `first` is enough: both half-rate subscribers are called within the same
        // tick, so `second` has grown as far.
        ASSERT_TRUE(turnUntil([&] { return first.size() >= 6; })) << c.name;
        for (FrameTicker::Token token : {a, b, e})
            FrameTicker::unsubscribe(token);
        const std::uint64_t ticks = FrameTicker::frames() - ticksBefore;
        EXPECT_EQ(first, second) << c.name << ": half-rate subscribers take the same frames";
        // Six half-rate calls fall on grid frames 2, 4, 6, 8, 10 and 12 if none is missed. Alone
        // they take 6 ticks; beside an every-frame subscriber there are 12. A busy loop skips
        // frames, so the test asks for at least as many calls and not for twice as many.
        if (c.withEveryFrame) {
            EXPECT_EQ(every.size(), ticks) << c.name;
            EXPECT_GE(every.size(), first.size()) << c.name;
        } else {
            EXPECT_EQ(first.size(), ticks) << c.name << ": the tick woke only for them";
        }
    }
}

} // namespace
} // namespace kv::app
