/*
 * Checks the easing curve and the fades built on it, with timers that move only when a test
 * advances them. That makes the moment of the last step exact: the tests stop one step before it,
 * then take that step. endOf() works out this moment and FadeRecorder keeps each applied value.
 */
#include "app/ui/OpacityFade.h"

#include "app/ui/fake/ManualTimers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

TEST(OpacityFadeTest, EaseInOutKeepsItsEndsAndClamps) {
    struct Case {
        double t, eased;
    } const cases[] = {{0, 0}, {1, 1}, {0.5, 0.5}, {-1, 0}, {2, 1}, {0.25, 0.15625}, {0.75, 0.84375}};
    // The middle values follow t * t * (3 - 2t): 0.25 gives 0.0625 * 2.5 = 0.15625.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(easeInOut(c.t), c.eased) << c.t;
}

// When a fade of this length has taken its last step.
std::chrono::milliseconds endOf(std::chrono::milliseconds length) {
    const auto step = OpacityFade::step.count();
    // Rounds up to whole steps, because a fade ends on the first step at or past its length: 300
    // ms gives 315 / 16 = 19 steps, so 304 ms, while 400 ms is exactly 25 steps.
    return std::chrono::milliseconds((length.count() + step - 1) / step * step);
}

struct FadeRecorder {
    std::vector<double> values;
    OpacityFade::Apply apply() {
        return [this](double value) { values.push_back(value); };
    }
};

TEST(OpacityFadeTest, AFadeRisesSteadilyAndArrivesAfterItsDuration) {
    struct Case {
        const char* name;
        double from, to;
        std::chrono::milliseconds duration;
    } const cases[] = {
        {"fade in over 0.4 s", 0, 1, 400ms},
        {"fade out over 0.3 s", 1, 0, 300ms},
        {"half way over 0.4 s", 0, 0.5, 400ms},
    };
    for (const auto& c : cases) {
        // The timers and the recorder are declared before the fade and so outlive it: its
        // destructor cancels on the first and its callback writes to the second.
        ManualTimers timers;
        FadeRecorder seen;
        OpacityFade fade(timers, c.duration, c.from, seen.apply());
        EXPECT_EQ(seen.values, std::vector<double>{c.from}) << c.name << ": the start is applied at once";
        fade.fadeTo(c.to);
        const auto length =
            std::chrono::milliseconds(std::llround(double(c.duration.count()) * std::abs(c.to - c.from)));
        timers.advance(endOf(length) - OpacityFade::step);
        EXPECT_TRUE(fade.isRunning()) << c.name;
        EXPECT_NE(fade.value(), c.to) << c.name;
        timers.advance(OpacityFade::step);
        EXPECT_FALSE(fade.isRunning()) << c.name;
        // Exact equality holds because the last step assigns the target itself instead of an eased
        // value.
        EXPECT_EQ(fade.value(), c.to) << c.name;
        EXPECT_EQ(timers.pendingCount(), 0u) << c.name << ": no step after the end";
        // Starts at 1, since each value is compared with the one before it.
        for (std::size_t i = 1; i < seen.values.size(); ++i)
            EXPECT_EQ(seen.values[i] > seen.values[i - 1], c.to > c.from) << c.name << " step " << i;
        EXPECT_GE(seen.values.size(), 10u) << c.name << ": it moves in many small steps";
    }
}

TEST(OpacityFadeTest, TargetsFinishingAndGoingAway) {
    {
        ManualTimers timers;
        OpacityFade fade(timers, 400ms, 0, [](double) {});
        fade.fadeTo(0);
        EXPECT_EQ(timers.pendingCount(), 0u) << "already at the target";
        fade.fadeTo(1.5);
        EXPECT_EQ(fade.target(), 1) << "targets are clamped";
        fade.fadeTo(1);
        EXPECT_EQ(timers.pendingCount(), 1u) << "the same target keeps the running fade";
        fade.finish();
        EXPECT_EQ(fade.value(), 1);
        EXPECT_EQ(timers.pendingCount(), 0u);
    }
    {
        ManualTimers timers;
        OpacityFade fade(timers, 400ms, 0, [](double) {});
        fade.fadeTo(1);
        // Twelve steps of 400 ms make t = 0.48, which eases to about 0.47. The way back then lasts
        // 188 ms and ends on its twelfth step, at 192 ms.
        timers.advance(192ms);
        const double reached = fade.value();
        ASSERT_GT(reached, 0.3);
        ASSERT_LT(reached, 0.7);
        fade.fadeTo(0);
        const auto back = std::chrono::milliseconds(std::llround(400 * reached));
        timers.advance(endOf(back) - 16ms);
        EXPECT_GT(fade.value(), 0) << "going back takes its share of the time";
        timers.advance(16ms);
        EXPECT_EQ(fade.value(), 0);
    }
    {
        ManualTimers timers;
        auto fade = std::make_unique<OpacityFade>(timers, 400ms, 0, [](double) {});
        fade->fadeTo(1);
        // The pending timer's callback holds a pointer to the fade, so the destructor has to
        // cancel it.
        fade.reset();
        EXPECT_EQ(timers.pendingCount(), 0u) << "a fade that goes leaves no step behind";
    }
}

} // namespace
} // namespace kv::app
