#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv::agent {

// The kind of outcome of a primitive, a script run or a controller call. The raw texts are what
// logs, scripts and comparisons see.
enum class OutcomeType {
    success,
    failure,
    canceled,
    wrongState,
    missingPrimitive,
    unknown,
    incomplete,
    earlyReturn,
    timeout,
    done
};

std::string_view toString(OutcomeType type);
// Exactly the ten raw texts, case-sensitive.
std::optional<OutcomeType> outcomeTypeFromString(std::string_view text);
// The case name ("success", "wrongState", ...): how a kind reads when a script prints it.
std::string_view caseName(OutcomeType type);

} // namespace kv::agent
