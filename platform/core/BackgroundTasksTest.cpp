/*
 * Exercises the task registry by starting labelled tasks and then ending them in different ways: a
 * full drain, a timed wait on chosen tasks, cancellation through tokens, or destruction of the
 * registry. Tasks report back through atomics or block on a gate that the test opens. The timed
 * waits run against a fake clock.
 */
#include "platform/core/BackgroundTasks.h"

#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

// A task that runs until the test opens the gate.
struct Gate {
    std::promise<void> open;
    // Must stay below the promise, since members are initialised in order and this one reads it.
    // The future is shared so that each task can hold its own copy.
    std::shared_future<void> opened = open.get_future().share();
    BackgroundTasks::Task task() {
        // Captures the future by value, so the task never refers back to the gate, and ignores its
        // token, so only opening the gate ends it.
        return [f = opened](const CancellationToken&) { f.wait(); };
    }
};

TEST(BackgroundTasks, DrainWaitsForEveryTaskStartedSoFar) {
    BackgroundTasks tasks;
    std::atomic<int> ran{0};
    for (int i = 0; i < 6; ++i)
        tasks.start("count", [&](const CancellationToken&) { ran.fetch_add(1); });
    EXPECT_EQ(tasks.drainForTests(), BackgroundTasks::Wait::idle);
    EXPECT_EQ(ran.load(), 6);
    EXPECT_EQ(tasks.pendingCount(), 0u);
}

TEST(BackgroundTasks, WaitsEndAsTheirCaseSays) {
    struct Case {
        const char* name;
        bool waitForBlockedTask; // else only for the quick one
        bool cancelWaiter;
        BackgroundTasks::Wait expected;
    };
    const Case cases[] = {
        {"only the listed task is awaited", false, false, BackgroundTasks::Wait::idle},
        {"a task that does not end runs the clock out", true, false, BackgroundTasks::Wait::timedOut},
        {"a cancelled waiter stops waiting", true, true, BackgroundTasks::Wait::cancelled},
    };
    for (const auto& c : cases) {
        BackgroundTasks tasks;
        Gate gate;
        FakeClock clock;
        const auto blocked = tasks.start("blocked", gate.task());
        const auto quick = tasks.start("quick", [](const CancellationToken&) {});
        CancellationSource waiter;
        // Cancelled before the wait begins, so the result does not depend on thread timing.
        if (c.cancelWaiter)
            waiter.cancel();
        const auto result =
            tasks.waitFor({c.waitForBlockedTask ? blocked : quick}, clock, 5s, waiter.token());
        EXPECT_EQ(result, c.expected) << c.name;
        if (c.expected == BackgroundTasks::Wait::timedOut)
            EXPECT_GE(clock.now() - FakeClock::TimePoint{}, 5s) << c.name;
        // The quick task may still be listed when it was not awaited, so only the front label is
        // checked.
        EXPECT_EQ(tasks.pendingLabels().front(), "blocked") << c.name;
        // Must come before the drain, which would otherwise wait for a task that cannot end.
        gate.open.set_value();
        EXPECT_EQ(tasks.drainForTests(), BackgroundTasks::Wait::idle) << c.name;
    }
}

TEST(BackgroundTasks, TasksSeeTheirTokensCancelled) {
    CancellationSource parent;
    std::atomic<bool> sawParent{false};
    std::atomic<bool> sawOwn{false};
    {
        BackgroundTasks tasks(BackgroundTasks::Options{.parent = parent.token()});
        CancellationSource own;
        tasks.start("parent", [&](const CancellationToken& token) {
            // The wait returns true after each full 10 ms and false on cancellation, so the loop
            // ends only once the token is cancelled.
            while (token.waitFor(10ms)) {
            }
            sawParent = token.isCancelled();
        });
        tasks.start(
            "own",
            [&](const CancellationToken& token) {
                while (token.waitFor(10ms)) {
                }
                sawOwn = token.isCancelled();
            },
            own.token());
        own.cancel();
        parent.cancel();
        EXPECT_EQ(tasks.drainForTests(), BackgroundTasks::Wait::idle);
    }
    EXPECT_TRUE(sawParent);
    EXPECT_TRUE(sawOwn);
}

TEST(BackgroundTasks, DestroyingTheRegistryStopsAndJoinsItsTasks) {
    std::atomic<bool> ended{false};
    {
        // Nothing here drains or cancels, so the looping task can only end through the registry's
        // destructor. The flag lives in the outer scope to be readable afterwards.
        BackgroundTasks tasks;
        tasks.start("long", [&](const CancellationToken& token) {
            while (token.waitFor(10ms)) {
            }
            ended = true;
        });
    }
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace kv::platform
