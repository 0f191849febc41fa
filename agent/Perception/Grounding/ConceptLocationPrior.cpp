/*
 * Converts a location prior to its text and back through one name table, with a lenient parse that
 * turns absent or unknown text into none.
 */
#include "agent/Perception/Grounding/ConceptLocationPrior.h"

#include <array>

namespace kv::agent {

namespace {
// Same order as the enum's cases, since a case's raw value is its index here: "bottom" at 2 is
// ConceptLocationPrior::bottom.
constexpr std::array<std::string_view, 5> kPriorNames = {"top", "right", "bottom", "left", "none"};
}

std::string_view toString(ConceptLocationPrior prior) {
    return kPriorNames[std::size_t(prior)];
}

std::optional<ConceptLocationPrior> conceptLocationPriorFromString(std::string_view text) {
    for (std::size_t i = 0; i < kPriorNames.size(); ++i)
        if (kPriorNames[i] == text)
            return ConceptLocationPrior(i);
    return std::nullopt;
}

ConceptLocationPrior conceptLocationPriorOrNone(std::optional<std::string_view> text) {
    if (!text)
        return ConceptLocationPrior::none;
    return conceptLocationPriorFromString(*text).value_or(ConceptLocationPrior::none);
}

} // namespace kv::agent
