/*
 * Runs agent values of several kinds through clickTargetFromValue and, where a target results,
 * back through toValue, comparing the targets by a short text.
 */
#include "app/control/ClickTarget.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::app {
namespace {

using agent::Value;

// Sums up kind and content in one text, so that a table row can state both: the double 12.0 is
// expected as "number 12". A box is known here by its description alone.
std::string kindOf(const std::optional<ClickTarget>& target) {
    if (!target)
        return "none";
    if (const auto* number = std::get_if<int64_t>(&*target))
        return "number " + std::to_string(*number);
    if (const auto* text = std::get_if<std::string>(&*target))
        return "text " + *text;
    if (const auto* box = std::get_if<BrowserBoundingBox>(&*target))
        return "box " + box->description;
    return "element";
}

TEST(ClickTargetTest, ValuesBecomeTargetsAndBack) {
    const BrowserBoundingBox box(ElementType::HTML, {1, 2, 3, 4}, "price", std::nullopt, std::nullopt,
                                 {"#p"});
    struct Case {
        const char* name;
        Value value;
        std::string expected;
    };
    const Case cases[] = {
        {"number", Value(int64_t{12}), "number 12"},
        {"text", Value("Sign in"), "text Sign in"},
        {"box", toValue(box), "box price"},
        {"a script's whole number", Value(0.0), "number 0"},
        {"a script's larger whole number", Value(12.0), "number 12"},
        {"a fraction is no set-of-marks number", Value(2.5), "none"},
        {"not a number", Value(std::nan("")), "none"},
        {"beyond exact whole numbers", Value(1e300), "none"},
        {"nil", Value(), "none"},
        {"list", Value(agent::List::strings({"#a"})), "none"},
    };
    // A whole double comes back as an integer value, yet both read as the same text, so the round
    // trip holds for it too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = clickTargetFromValue(c.value);
        EXPECT_EQ(kindOf(target), c.expected);
        if (target)
            EXPECT_EQ(kindOf(clickTargetFromValue(toValue(*target))), c.expected) << "round trip";
    }
    // Checked apart from the table, since kindOf leaves the selectors out.
    const auto back = clickTargetFromValue(toValue(ClickTarget(box)));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::get<BrowserBoundingBox>(*back).selectors, box.selectors) << "the box keeps its selectors";
}

} // namespace
} // namespace kv::app
