/*
 * Validates the two text fields in a fixed order and builds a plan from them, or returns the first
 * problem found, which a second function turns into a log text.
 */
#include "app/devtools/testing/SubtabFields.h"

#include <algorithm>

namespace kv::app {

std::expected<SubtabPlan, SubtabFieldError> parseSubtabFields(std::string_view count, std::string_view wait,
                                                              SaveScreenshots save) {
    auto n = parseDecimalInteger(count);
    if (!n)
        return std::unexpected(SubtabFieldError::count);
    // Only the upper limit is an error. It is checked before the wait, so "33" with an empty wait
    // reports tooMany.
    if (*n > maxSubtabs)
        return std::unexpected(SubtabFieldError::tooMany);
    auto w = parseDecimalInteger(wait);
    if (!w)
        return std::unexpected(SubtabFieldError::wait);
    // Negative numbers are raised to 0: "-1" and "-5" give a plan with count 0 and wait 0.
    return SubtabPlan{std::max<std::int64_t>(*n, 0), std::max<std::int64_t>(*w, 0), save};
}

std::string_view describe(SubtabFieldError error) {
    switch (error) {
    case SubtabFieldError::count:
        return "Num subtabs is not an integer";
    case SubtabFieldError::tooMany:
        return "Num subtabs is more than 32";
    case SubtabFieldError::wait:
        return "Min wait (us) is not an integer";
    }
    // Reached only by a value outside the enumerators; it gives an empty view.
    return {};
}

} // namespace kv::app
