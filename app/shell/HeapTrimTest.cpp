/*
 * Checks the trim's timing on hand-driven timers, counting calls instead of trimming.
 */
#include "app/shell/HeapTrim.h"

#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(HeapTrimTest, TrimsOnceWhenTheLastBurstHasBeenQuietLongEnough) {
    ManualTimers timers;
    int trims = 0;
    HeapTrim trim(timers, [&] { ++trims; });
    trim.workEnded();
    timers.advance(HeapTrim::quietTime / 2);
    trim.workEnded(); // a second load before the first went quiet moves the trim
    // With quietTime at 3000 ms this is 3001 ms after the first call but only 1501 after the
    // second, so nothing may run yet.
    timers.advance(HeapTrim::quietTime / 2 + std::chrono::milliseconds(1));
    EXPECT_EQ(trims, 0);
    timers.advance(HeapTrim::quietTime);
    EXPECT_EQ(trims, 1);
    // The timer fires once and does not repeat; only another workEnded brings a second trim.
    timers.advance(HeapTrim::quietTime * 3);
    EXPECT_EQ(trims, 1);
    trim.workEnded();
    timers.advance(HeapTrim::quietTime);
    EXPECT_EQ(trims, 2);
}

TEST(HeapTrimTest, APendingTrimGoesWithItsOwner) {
    ManualTimers timers;
    int trims = 0;
    {
        HeapTrim trim(timers, [&] { ++trims; });
        trim.workEnded();
    }
    EXPECT_EQ(timers.pendingCount(), 0u);
    timers.advance(HeapTrim::quietTime * 2);
    EXPECT_EQ(trims, 0);
}

} // namespace
} // namespace kv::app
