/*
 * Pins down the exact values, not approximations: the ladder's doubles and their printed digits,
 * the quality for ordinary and extreme factors, and the text form. The ladder and the text are
 * checked together, since the first test prints each step through factorText, so a change in
 * either can fail it.
 */
#include "platform/core/CompressionFactor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kv::platform {
namespace {

TEST(CompressionFactor, LadderIsTenPassesOfRepeatedDoubleSubtraction) {
    const auto ladder = jpegFactorLadder();
    const std::vector<std::string> printed = {
        "1.0",
        "0.9",
        "0.8",
        "0.7000000000000001",
        "0.6000000000000001",
        "0.5000000000000001",
        "0.40000000000000013",
        "0.30000000000000016",
        "0.20000000000000015",
        "0.10000000000000014",
    };
    // Must stop the test on a mismatch, because the loop below indexes printed by the ladder's
    // size.
    ASSERT_EQ(ladder.size(), printed.size());
    for (std::size_t i = 0; i < ladder.size(); ++i)
        EXPECT_EQ(factorText(ladder[i]), printed[i]) << "pass " << i + 1;
    // The values themselves, not only their text: each is the previous one minus 0.1 in double.
    double expected = 1.0;
    // Exact comparison is intended: the same subtraction repeated from 1.0 must give the same
    // bits.
    for (double factor : ladder) {
        EXPECT_EQ(factor, expected);
        expected -= 0.1;
    }
    // After ten subtractions expected is about 1.4e-16, well under the limit.
    EXPECT_FALSE(expected > 0.1); // the eleventh value ends the ladder
}

TEST(CompressionFactor, QualityIsTheRoundedPercentageWithinOneToHundred) {
    struct Case {
        const char* name;
        double factor;
        int quality;
    };
    // 0.125 is exact in binary, so 100 times it is exactly 12.5 and shows the rounding direction.
    // The infinities pass through the rounding and are clamped to 100 and 1, while NaN needs its
    // own branch.
    const Case cases[] = {
        {"best", 1.0, 100},
        {"ladder value just above 0.7", 0.7000000000000001, 70},
        {"ladder's last pass", 0.10000000000000014, 10},
        {"half rounds away from zero", 0.125, 13},
        {"just below a half", 0.124, 12},
        {"zero still encodes", 0.0, 1},
        {"below one percent", 0.004, 1},
        {"negative", -3.0, 1},
        {"above one", 7.5, 100},
        {"infinite", std::numeric_limits<double>::infinity(), 100},
        {"minus infinite", -std::numeric_limits<double>::infinity(), 1},
        {"not a number", std::nan(""), 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jpegQuality(c.factor), c.quality) << c.name;
}

TEST(CompressionFactor, TextIsTheShortestRoundTrip) {
    struct Case {
        double factor;
        const char* text;
    };
    const Case cases[] = {
        {1.0, "1.0"},
        {0.5, "0.5"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {0.0, "0.0"},
        {2.0, "2.0"},
        {0.3, "0.3"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 1024, "0.0009765625"},
    };
    // Reading the text back shows that no digit was lost: 0.1 + 0.2 is a different double from 0.3
    // and must print differently.
    for (const Case& c : cases) {
        const std::string text = factorText(c.factor);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(std::stod(text), c.factor) << text << " does not read back";
    }
}

} // namespace
} // namespace kv::platform
