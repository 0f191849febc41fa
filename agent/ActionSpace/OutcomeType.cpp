/*
 * Maps outcome kinds to their display texts and back by scanning one table of pairs, so both
 * directions stay in step.
 */
#include "agent/ActionSpace/OutcomeType.h"

#include <array>
#include <utility>

namespace kv::agent {
namespace {
constexpr std::array<std::pair<OutcomeType, std::string_view>, 10> kNames{{
    {OutcomeType::success, "Success"},
    {OutcomeType::failure, "Failure"},
    {OutcomeType::canceled, "Canceled"},
    {OutcomeType::wrongState, "Wrong State"},
    {OutcomeType::missingPrimitive, "Missing Primitive"},
    {OutcomeType::unknown, "Unknown Outcome"},
    {OutcomeType::incomplete, "incomplete"},
    {OutcomeType::earlyReturn, "early return"},
    {OutcomeType::timeout, "timeout"},
    {OutcomeType::done, "done"},
}};
} // namespace

std::string_view toString(OutcomeType type) {
    for (auto& [t, name] : kNames)
        if (t == type)
            return name;
    // Reached only by a value without a row in the table; the text equals that of unknown, so
    // parsing it back yields unknown.
    return "Unknown Outcome";
}

std::optional<OutcomeType> outcomeTypeFromString(std::string_view text) {
    // The match is exact, including case: "Done" finds nothing, "done" does.
    for (auto& [t, name] : kNames)
        if (name == text)
            return t;
    return std::nullopt;
}

} // namespace kv::agent
