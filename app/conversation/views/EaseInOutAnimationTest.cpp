/*
 * Checks the easing curve by its values and the animation by driving manual timers, recording what
 * the apply callback receives. Together the cases cover the curve's shape, a change of target
 * midway, and destruction with a step still pending.
 */
#include "app/conversation/views/EaseInOutAnimation.h"

#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>

#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

TEST(EaseInOutAnimationTest, CurveIsSlowAtBothEndsAndSymmetric) {
    struct Case {
        double progress;
        double low, high; // the value lies between
    };
    // The rows at -1 and 2 check that progress outside 0 to 1 is clamped.
    const Case cases[] = {
        {-1, 0, 0},         {0, 0, 0},         {0.1, 0.01, 0.05}, {0.25, 0.10, 0.16}, {0.5, 0.499, 0.501},
        {0.75, 0.84, 0.90}, {0.9, 0.95, 0.99}, {1, 1, 1},         {2, 1, 1},
    };
    for (const auto& c : cases) {
        const double value = easeInOut(c.progress);
        // The tolerance is needed because the curve is solved by bisection, so even the ends may
        // miss 0 or 1 by a tiny amount.
        EXPECT_GE(value, c.low - 1e-9) << c.progress;
        EXPECT_LE(value, c.high + 1e-9) << c.progress;
    }
    for (double p = 0; p <= 1.0; p += 0.05) {
        EXPECT_NEAR(easeInOut(p) + easeInOut(1 - p), 1.0, 1e-6) << p;
        EXPECT_LE(easeInOut(p), easeInOut(std::min(1.0, p + 0.05)) + 1e-12) << p;
    }
}

TEST(EaseInOutAnimationTest, StepsOnTheTimersEndOnTheTargetAndRestartFromWhereTheyAre) {
    ManualTimers timers;
    std::vector<double> applied;
    EaseInOutAnimation animation(
        timers, 0.0, [&](double v) { applied.push_back(v); }, 160ms);
    animation.animateTo(1.0);
    EXPECT_TRUE(applied.empty()) << "nothing changes before the first frame";
    timers.advance(80ms);
    // Steps are 16 ms, so 80 ms gives five, and the fifth stands at 80/160 = 0.5 progress.
    ASSERT_EQ(applied.size(), 5u);
    EXPECT_NEAR(applied.back(), 0.5, 1e-6) << "half way at half the time";
    for (std::size_t i = 1; i < applied.size(); ++i)
        EXPECT_GT(applied[i], applied[i - 1]);

    // Back before it ends: from the current value down to 0, ending exactly there.
    animation.animateTo(0.0);
    timers.advance(1s);
    // Exact equality holds because the last step assigns the target itself instead of an
    // interpolated value.
    EXPECT_EQ(applied.back(), 0.0);
    EXPECT_FALSE(animation.isRunning());
    EXPECT_EQ(timers.pendingCount(), 0u);
    const auto count = applied.size();
    animation.animateTo(0.0); // already there: nothing
    timers.advance(1s);
    EXPECT_EQ(applied.size(), count);
}

TEST(EaseInOutAnimationTest, GoingAwayCancelsThePendingStep) {
    ManualTimers timers;
    int calls = 0;
    {
        EaseInOutAnimation animation(timers, 0.0, [&](double) { ++calls; });
        animation.animateTo(1.0);
        // One step of the default 350 ms run fires and schedules the next, which is pending when
        // the scope ends.
        timers.advance(16ms);
    }
    EXPECT_EQ(timers.pendingCount(), 0u);
    timers.advance(1s);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace kv::app
