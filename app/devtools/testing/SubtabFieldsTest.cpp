/*
 * Checks the integer reader and the plan parser with two tables. The first fixes which texts count
 * as an integer; the second builds on that and covers the clamping, the limit and the order in
 * which errors are reported.
 */
#include "app/devtools/testing/SubtabFields.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(SubtabFields, DecimalIntegerTable) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> expected;
    };
    // The long numbers sit on the edges of the signed 64-bit range: the largest and smallest
    // values are read exactly, and one past the largest is refused, not wrapped or clamped.
    // Spaces, a lone sign, a double sign and a decimal point are refused as well, while leading
    // zeros are accepted as decimal.
    const Case cases[] = {
        {"3", 3},
        {"+2", 2},
        {"-1", -1},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"3x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-3", std::nullopt},
        {" 3", std::nullopt},
        {"3 ", std::nullopt},
        {"3.0", std::nullopt},
    };
    // The quotes around the text make an empty string or a stray space visible in a failure
    // message.
    for (const Case& c : cases)
        EXPECT_EQ(parseDecimalInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(SubtabFields, PlanFromBothFields) {
    struct Case {
        const char* name;
        std::string_view count;
        std::string_view wait;
        std::expected<SubtabPlan, SubtabFieldError> expected;
    };
    // Uses `yes`, which is not the default, so the check on `save` fails if the parser drops its
    // argument.
    auto plan = [](std::int64_t n, std::int64_t w) { return SubtabPlan{n, w, SaveScreenshots::yes}; };
    // 32 and 33 mark the two sides of the limit. The row with two bad fields expects the count
    // error, because the count is read first.
    const Case cases[] = {
        {"defaults", "3", "4000000", plan(3, 4000000)},
        {"plus sign", "+2", "0", plan(2, 0)},
        {"zero opens nothing", "0", "10", plan(0, 10)},
        {"negative count opens nothing", "-1", "10", plan(0, 10)},
        {"negative wait does not wait", "1", "-5", plan(1, 0)},
        {"count with letters", "3x", "4000000", std::unexpected(SubtabFieldError::count)},
        {"empty count", "", "4000000", std::unexpected(SubtabFieldError::count)},
        {"empty wait", "3", "", std::unexpected(SubtabFieldError::wait)},
        {"both bad names the count", "x", "y", std::unexpected(SubtabFieldError::count)},
        {"the most sub-tabs", "32", "0", plan(32, 0)},
        {"more sub-tabs than a window holds", "33", "0", std::unexpected(SubtabFieldError::tooMany)},
        {"a count near the integer limit", "9223372036854775807", "0",
         std::unexpected(SubtabFieldError::tooMany)},
    };
    for (const Case& c : cases) {
        auto got = parseSubtabFields(c.count, c.wait, SaveScreenshots::yes);
        // Stops the test on a mismatch, since the lines below read either the error or the value
        // from both sides and need them to agree on which one is there.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
        if (!got) {
            EXPECT_EQ(got.error(), c.expected.error()) << c.name;
            continue;
        }
        EXPECT_EQ(got->count, c.expected->count) << c.name;
        EXPECT_EQ(got->waitMicroseconds, c.expected->waitMicroseconds) << c.name;
        EXPECT_EQ(got->save, SaveScreenshots::yes) << c.name;
    }
}

} // namespace
} // namespace kv::app
