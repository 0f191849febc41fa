/*
 * Exercises the scheduler's counted task slots: taking one at once, waiting for one, and giving it
 * back by release, move, destruction or cancellation. A slot is an owning handle, so the running
 * count follows the lifetime of the handles the tests keep in vectors, optionals and blocks.
 * Waiting runs on a fake clock whose sleep callback changes the scheduler or cancels in the middle
 * of the wait, so the waits need neither a second thread nor real time.
 */
#include "app/control/Scheduler.h"

#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::app {
namespace {

using platform::CancellationSource;
using platform::FakeClock;

TEST(SchedulerTest, StartsEmptyWithALimitOfFive) {
    Scheduler scheduler;
    EXPECT_EQ(scheduler.runningTasks(), 0);
    EXPECT_EQ(scheduler.maxConcurrentTasks(), 5);
}

TEST(SchedulerTest, FreeSlotsByLimit) {
    struct Case {
        const char* name;
        int limit;
        int taken;
        // Whether one more slot is granted after `taken` of them: with limit 5 and 4 taken the
        // fifth is granted, with limit 1 and 1 taken the second is refused.
        bool sixthFree;
    };
    const Case cases[] = {
        {"default limit full", 5, 5, false},  {"below the limit", 5, 4, true},
        {"zero means no limit", 0, 40, true}, {"negative means no limit", -1, 40, true},
        {"limit of one", 1, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler;
        scheduler.setMaxConcurrentTasks(c.limit);
        std::vector<SchedulerSlot> slots;
        for (int i = 0; i < c.taken; ++i) {
            auto slot = scheduler.tryTakeSlot();
            ASSERT_TRUE(slot);
            slots.push_back(std::move(*slot));
        }
        EXPECT_EQ(scheduler.runningTasks(), c.taken);
        // A slot granted here lives in a temporary and is given back at the end of the statement,
        // so clearing the vector is enough to reach zero.
        EXPECT_EQ(scheduler.tryTakeSlot().has_value(), c.sixthFree);
        slots.clear();
        EXPECT_EQ(scheduler.runningTasks(), 0);
    }
}

TEST(SchedulerTest, SlotIsGivenBackOnceWhetherReleasedMovedOrDestroyed) {
    Scheduler scheduler;
    {
        auto slot = scheduler.tryTakeSlot();
        ASSERT_TRUE(slot);
        SchedulerSlot moved = std::move(*slot);
        // Moving the slot out leaves the optional engaged, so the emptied slot can still be asked
        // whether it holds anything.
        EXPECT_FALSE(slot->isHeld());
        EXPECT_EQ(scheduler.runningTasks(), 1);
        moved.release();
        moved.release();
        EXPECT_EQ(scheduler.runningTasks(), 0);
        auto other = scheduler.tryTakeSlot();
        auto third = scheduler.tryTakeSlot();
        EXPECT_EQ(scheduler.runningTasks(), 2);
        *other = std::move(*third); // the slot assigned over is given back
        EXPECT_EQ(scheduler.runningTasks(), 1);
    }
    EXPECT_EQ(scheduler.runningTasks(), 0);
}

TEST(SchedulerTest, SixthWaiterStartsAtTheFirstPollAfterASlotIsGivenBack) {
    Scheduler scheduler;
    std::vector<SchedulerSlot> slots;
    for (int i = 0; i < 5; ++i)
        slots.push_back(*scheduler.tryTakeSlot());
    FakeClock clock;
    int polls = 0;
    // The callback plays a task that ends during the wait: two sleeps pass with all five slots
    // taken, the third frees one, and the count is back at 4 + 1 = 5.
    clock.setOnSleep([&] {
        if (++polls == 3)
            slots.pop_back();
    });
    auto sixth = scheduler.takeSlot(clock, {});
    ASSERT_TRUE(sixth);
    EXPECT_EQ(polls, 3);
    for (auto d : clock.sleeps())
        EXPECT_EQ(d, Scheduler::pollInterval);
    EXPECT_EQ(scheduler.runningTasks(), 5);
}

TEST(SchedulerTest, RaisingTheLimitLetsAWaiterStartAtItsNextPoll) {
    Scheduler scheduler;
    scheduler.setMaxConcurrentTasks(1);
    auto first = scheduler.tryTakeSlot();
    FakeClock clock;
    // The limit rises during the first sleep, so the waiter gets in after a single one while the
    // first slot is still held.
    clock.setOnSleep([&] { scheduler.setMaxConcurrentTasks(2); });
    auto second = scheduler.takeSlot(clock, {});
    ASSERT_TRUE(second);
    EXPECT_EQ(clock.sleeps().size(), 1u);
    EXPECT_EQ(scheduler.runningTasks(), 2);
}

TEST(SchedulerTest, LoweringTheLimitKeepsRunningTasksUntilTheyEnd) {
    Scheduler scheduler;
    std::vector<SchedulerSlot> slots;
    for (int i = 0; i < 4; ++i)
        slots.push_back(*scheduler.tryTakeSlot());
    scheduler.setMaxConcurrentTasks(2);
    EXPECT_EQ(scheduler.runningTasks(), 4);
    // Three tasks still exceed the limit of 2, and two would just fill it; a slot is free once one
    // task is left.
    slots.pop_back();
    EXPECT_FALSE(scheduler.hasFreeSlot());
    slots.pop_back();
    slots.pop_back();
    EXPECT_TRUE(scheduler.hasFreeSlot());
}

TEST(SchedulerTest, CancelledWaiterTakesNothing) {
    Scheduler scheduler;
    scheduler.setMaxConcurrentTasks(1);
    auto first = scheduler.tryTakeSlot();
    FakeClock clock;
    CancellationSource source;
    int polls = 0;
    // The first slot stays held throughout, so cancellation is what ends this wait.
    clock.setOnSleep([&] {
        if (++polls == 4)
            source.cancel();
    });
    EXPECT_FALSE(scheduler.takeSlot(clock, source.token()));
    EXPECT_EQ(polls, 4);
    EXPECT_EQ(scheduler.runningTasks(), 1);
}

TEST(SchedulerTest, CancellableSlotIsGivenBackOnCancellationAndOnlyOnce) {
    Scheduler scheduler;
    CancellationSource source;
    {
        CancellableSchedulerSlot held(*scheduler.tryTakeSlot(), source.token());
        // A second slot makes a double return visible: cancelling must take the count from 2 to 1,
        // and leaving the block from 1 to 0.
        auto other = scheduler.tryTakeSlot();
        EXPECT_EQ(scheduler.runningTasks(), 2);
        source.cancel();
        EXPECT_FALSE(held.isHeld());
        EXPECT_EQ(scheduler.runningTasks(), 1);
    }
    EXPECT_EQ(scheduler.runningTasks(), 0);

    CancellationSource cancelled;
    cancelled.cancel();
    // With a token cancelled beforehand, the slot is given back during construction.
    CancellableSchedulerSlot born(*scheduler.tryTakeSlot(), cancelled.token());
    EXPECT_FALSE(born.isHeld());
    EXPECT_EQ(scheduler.runningTasks(), 0);
}

} // namespace
} // namespace kv::app
