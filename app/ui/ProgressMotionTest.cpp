/*
 * Runs ProgressMotion through one series of changes and checks progressFraction() for values
 * inside and outside the bounds, equal bounds and NaN.
 */
#include "app/ui/ProgressMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::app {
namespace {

TEST(ProgressMotionTest, RisesAnimateAgainstTheValueFromBeforeThePreviousChange) {
    struct Step {
        double value;
        bool animates;
    };
    // Each new value is compared with the one two before it: 0.5 comes after 0.1 and 0.3, and 0.5
    // > 0.1 animates. The repeated 0.6 is no change.
    const Step steps[] = {{0.9, true}, {0.1, false}, {0.3, false}, {0.5, true}, {0.6, true}, {0.6, false}};
    ProgressMotion motion(0.2);
    for (const auto& step : steps)
        EXPECT_EQ(motion.change(step.value), step.animates) << step.value;
}

TEST(ProgressMotionTest, FillFraction) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double progress, minimum, maximum, fraction;
    };
    const Case cases[] = {
        {0, 0, 1, 0},    {1, 0, 1, 1},       {0.25, 0, 1, 0.25}, {1.5, 0, 1, 1.5}, {-0.5, 0, 1, -0.5},
        {5, 0, 10, 0.5}, {0.3, 0.3, 0.3, 0}, {nan, 0, 1, 0},     {0.5, 0, nan, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progressFraction(c.progress, c.minimum, c.maximum), c.fraction)
            << c.progress << " in " << c.minimum << "..." << c.maximum;
}

} // namespace
} // namespace kv::app
