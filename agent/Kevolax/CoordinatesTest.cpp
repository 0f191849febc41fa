/*
 * Tables of replies and sizes pin down the two steps from model text to a point: which numbers
 * parseCoordinates keeps, and how scaleCoordinates rounds them. The cases are independent of one
 * another, and both functions answer with an optional, so a refusal is compared in the same way as
 * a value.
 */
#include "agent/Kevolax/Coordinates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::agent {
namespace {

using Values = std::optional<std::vector<int64_t>>;

// An expected std::nullopt means that fewer than two usable numbers were left, whatever the
// reason.
TEST(CoordinatesTest, ParseTable) {
    struct Case {
        const char* name;
        const char* reply;
        Values expected;
    };
    // The text before the last marker is ignored even if it holds good numbers, so "pos 10 20
    // Action:" gives nothing. Punctuation only separates: "12.5, 30" yields 12, 5 and 30. The
    // twenty-digit number exceeds the largest 64-bit value and is dropped alone, leaving its
    // neighbours 4 and 5.
    const Case cases[] = {
        {"click after the last Action", "Thought: 3 buttons, 7 links.\nAction: click(120, 340)",
         Values{{120, 340}}},
        {"only the last Action counts", "Action: click(1, 2)\nAction: click(30, 40)", Values{{30, 40}}},
        {"no Action: the whole reply", "at 500 and 250", Values{{500, 250}}},
        {"zero dropped leaves one value", "Action: click(0, 15)", std::nullopt},
        {"no digits after the last Action", "Action: click(1, 2) Action: done", std::nullopt},
        {"reply ending in Action:", "pos 10 20 Action:", std::nullopt},
        {"more than two values kept in order", "Action: drag(10, 20, 30, 40)", Values{{10, 20, 30, 40}}},
        {"leading zeros", "Action: click(007, 0100)", Values{{7, 100}}},
        {"minus sign is a separator", "Action: move(-5, 6, 8)", Values{{5, 6, 8}}},
        {"decimal point splits numbers", "Action: click(12.5, 30)", Values{{12, 5, 30}}},
        {"too large for 64 bits is dropped", "Action: click(99999999999999999999, 4, 5)", Values{{4, 5}}},
        {"largest 64-bit value kept", "Action: click(9223372036854775807, 4)",
         Values{{9223372036854775807LL, 4}}},
        // Arabic-Indic digits are decimal digits, so they separate nothing and the run is dropped.
        {"non-ASCII digit run dropped", "Action: click(\u0661\u0662, 4, 5)", Values{{4, 5}}},
        {"non-ASCII digit inside a run drops the run", "Action: click(1\u06623, 4, 5)", Values{{4, 5}}},
        {"other scripts separate", "Action: click(12\u00e9 34)", Values{{12, 34}}},
        {"lower-case marker is no marker", "action: 1 2 Action 3", Values{{1, 2, 3}}},
        {"empty reply", "", std::nullopt},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since all rows share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseCoordinates(c.reply), c.expected);
    }
}

TEST(CoordinatesTest, ScaleTable) {
    struct Case {
        const char* name;
        std::vector<int64_t> values;
        platform::Size size;
        std::optional<platform::Point> expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // With value 1 the size divided by 1000 is the number being rounded: 1500 gives 1.5 and then
    // 2, and 2500 gives 2.5 and then 3, where rounding halves to even would give 2. A value of
    // 2000 on a width of 100 gives 200, so results are not clamped to the image.
    const Case cases[] = {
        {"thousandths of the image", {500, 250}, {1440, 900}, platform::Point{720, 225}},
        {"1.499 rounds down, 0.001 to 0", {1, 1}, {1499, 1}, platform::Point{1, 0}},
        {"halves round away from zero", {1, 1}, {1500, 2500}, platform::Point{2, 3}},
        {"values beyond 1000 scale past the image", {2000, 1000}, {100, 50}, platform::Point{200, 50}},
        {"extra values ignored", {100, 200, 300}, {1000, 1000}, platform::Point{100, 200}},
        {"fewer than two values", {100}, {1000, 1000}, std::nullopt},
        {"infinite size", {1, 1}, {inf, 10}, std::nullopt},
        {"not-a-number size", {1, 1}, {10, std::nan("")}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exact comparison works because the expected coordinates are whole numbers after
        // rounding.
        EXPECT_EQ(scaleCoordinates(c.values, c.size), c.expected);
    }
}

} // namespace
} // namespace kv::agent
