/*
 * Translates outcome kinds to and from text. One table serves both toString and
 * outcomeTypeFromString, so the two directions stay in step, while caseName spells the enumerators
 * through its own switch.
 */
#include "agent/Core/OutcomeType.h"

#include <array>
#include <utility>

namespace kv::agent {
namespace {
// A new kind needs a row here, a larger array size and a case in caseName; without the row it
// prints as "Unknown Outcome" and cannot be parsed back.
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
    return "Unknown Outcome";
}

// Takes the raw text and not the case name: "Wrong State" parses, "wrongState" gives nullopt.
std::optional<OutcomeType> outcomeTypeFromString(std::string_view text) {
    for (auto& [t, name] : kNames)
        if (name == text)
            return t;
    return std::nullopt;
}

std::string_view caseName(OutcomeType type) {
    // With no default label, compilers can warn when an enumerator lacks a case; the return after
    // the switch covers values outside the enum.
    switch (type) {
    case OutcomeType::success:
        return "success";
    case OutcomeType::failure:
        return "failure";
    case OutcomeType::canceled:
        return "canceled";
    case OutcomeType::wrongState:
        return "wrongState";
    case OutcomeType::missingPrimitive:
        return "missingPrimitive";
    case OutcomeType::unknown:
        return "unknown";
    case OutcomeType::incomplete:
        return "incomplete";
    case OutcomeType::earlyReturn:
        return "earlyReturn";
    case OutcomeType::timeout:
        return "timeout";
    case OutcomeType::done:
        return "done";
    }
    return "unknown";
}

} // namespace kv::agent
