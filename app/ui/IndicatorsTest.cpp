/*
 * Pins down the edge cases of the score symbol, the score text and the jumping dots' offsets. Each
 * test runs a table of inputs through one function and compares each result with the expected one.
 */
#include "app/ui/Indicators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::app {
namespace {

TEST(IndicatorsTest, BatteryThresholds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float percentage;
        const char* symbol;
    };
    const Case cases[] = {
        {0.124f, "battery.0"},  {0.125f, "battery.25"}, {0.3749f, "battery.25"}, {0.375f, "battery.50"},
        {0.625f, "battery.75"}, {0.874f, "battery.75"}, {0.875f, "battery.100"}, {1.5f, "battery.100"},
        {-0.2f, "battery.0"},   {0.0f, "battery.0"},    {nan, "battery.100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scoreSymbol(c.percentage), c.symbol) << c.percentage;
}

// Negative offsets point up. At 1000.5 s with a 2 s cycle, 500.25 cycles have passed, so the phase
// is 0.25 and the left dot is at -3.
TEST(IndicatorsTest, DotsFollowTheWallClockInAQuarterCycleWave) {
    struct Case {
        const char* name;
        double seconds, duration, amplitude;
        std::array<double, 3> offsets;
    };
    const Case cases[] = {
        {"start of a cycle: middle dot highest", 1000.0, 2.0, 3.0, {0, -3, 0}},
        {"a quarter later: left dot highest", 1000.5, 2.0, 3.0, {-3, 0, 3}},
        {"whole cycles later: the same", 1004.5, 2.0, 3.0, {-3, 0, 3}},
        {"zero duration: at rest", 1000.5, 0.0, 3.0, {0, 0, 0}},
        {"negative duration: at rest", 1000.5, -1.0, 3.0, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto got = jumpingDotOffsets(c.seconds, c.duration, c.amplitude);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[i], c.offsets[i], 1e-9) << c.name << " dot " << i;
    }
}

} // namespace
} // namespace kv::app

#include "app/ui/ScoreIndicator.h"

namespace kv::app {
namespace {

// The text is not clamped as the symbol is: 1.5 reads 150.0%.
TEST(IndicatorsTest, ScoreTextHasOneDecimal) {
    struct Case {
        float percentage;
        const char* text;
    };
    const Case cases[] = {
        {0.625f, "62.5%"}, {1.5f, "150.0%"}, {0.0f, "0.0%"}, {-0.25f, "-25.0%"}, {0.3333f, "33.3%"}};
    for (const auto& c : cases)
        EXPECT_EQ(scoreText(c.percentage), c.text) << c.percentage;
}

} // namespace
} // namespace kv::app
