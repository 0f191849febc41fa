/*
 * Drives waitWhileLoading with a fake clock, so the thirty-second limit is checked without really
 * waiting.
 */
#include "app/devtools/testing/PageProbes.h"

#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(PageProbesTest, TheBackgroundTabWaitEndsAfterThirtySeconds) {
    struct Case {
        int loadingPolls; // how many reads say "loading"; -1: the page never loads
        bool loaded;
        std::chrono::seconds waited;
    };
    const Case cases[] = {{0, true, std::chrono::seconds(0)},
                          {3, true, std::chrono::seconds(3)},
                          {-1, false, backgroundLoadLimit}};
    for (const auto& c : cases) {
        platform::FakeClock clock;
        const auto start = clock.now();
        int reads = 0;
        // With loadingPolls 3, reads 0, 1 and 2 say loading and the fourth ends the wait after
        // three one-second sleeps. A negative value short-circuits, so it says loading until the
        // limit.
        const bool loaded = waitWhileLoading([&] { return c.loadingPolls < 0 || reads++ < c.loadingPolls; },
                                             clock, backgroundLoadLimit);
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(clock.now() - start, c.waited);
    }
}

} // namespace
} // namespace kv::app
