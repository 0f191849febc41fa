/*
 * Checks parseThreshold against a table of accepted and rejected texts, then checks that each of
 * the two fallback constants comes back unchanged for unreadable text.
 */
#include "app/devtools/testing/ThresholdText.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

struct Case {
    const char* name;
    std::string_view text;
    double expected;
};

TEST(ThresholdText, WholeTextMustBeOneCLocaleNumber) {
    const double fb = 0.6;
    // "0x1p-1" falls back because the general format reads just the 0 and stops at the x, whereas
    // "inf" and "nan" do parse and are turned away by the finiteness check.
    const Case cases[] = {
        {"plain", "0.35", 0.35},
        {"field default", "0.2", 0.2},
        {"integer", "1", 1.0},
        {"leading point", ".5", 0.5},
        {"exponent", "3e-1", 0.3},
        {"plus sign", "+0.4", 0.4},
        {"minus sign", "-0.1", -0.1},
        {"letters", "x", fb},
        {"empty", "", fb},
        {"leading blank", " 0.3", fb},
        {"trailing blank", "0.3 ", fb},
        {"decimal comma", "0,35", fb},
        {"number then letters", "0.3x", fb},
        {"two signs", "+-0.3", fb},
        {"sign alone", "+", fb},
        {"infinity", "inf", fb},
        {"not a number", "nan", fb},
        {"hexadecimal", "0x1p-1", fb},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(parseThreshold(c.text, fb), c.expected) << c.name;
}

TEST(ThresholdText, EachRowKeepsItsOwnFallback) {
    EXPECT_DOUBLE_EQ(parseThreshold("x", setOfMarksThresholdFallback), 0.6);
    EXPECT_DOUBLE_EQ(parseThreshold("x", observationThresholdFallback), 0.2);
}

} // namespace
} // namespace kv::app
