#pragma once
// Whether the planner requests of an internal user go to the test planner, and which of its caches
// it answers from. Stored under "testPlannerCache" as the raw value, which is the case name;
// "disabled" keeps the regular planner.

#include "app/services/RawValue.h"

#include <string>

namespace kv::app {

enum class TestPlannerCacheOptions { disabled, none, verified, production };

template <> struct RawValues<TestPlannerCacheOptions> {
    static constexpr std::array<std::pair<TestPlannerCacheOptions, std::string_view>, 4> rows{{
        {TestPlannerCacheOptions::disabled, "disabled"},
        {TestPlannerCacheOptions::none, "none"},
        {TestPlannerCacheOptions::verified, "verified"},
        {TestPlannerCacheOptions::production, "production"},
    }};
};

// The picker's label: the case name with its first letter upper case and the rest lower case
// ("Disabled", "None", "Verified", "Production").
std::string pickerLabel(TestPlannerCacheOptions option);

} // namespace kv::app
