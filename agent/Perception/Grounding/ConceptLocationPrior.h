#pragma once
// Where on the screen a caller expects the element a concept names.

#include <optional>
#include <string_view>

namespace kv::agent {

enum class ConceptLocationPrior { top, right, bottom, left, none };

std::string_view toString(ConceptLocationPrior prior);
// The case whose raw value equals the text exactly; absent for any other text.
std::optional<ConceptLocationPrior> conceptLocationPriorFromString(std::string_view text);
// What every caller does with a text argument: the parsed prior, none when absent or unknown.
ConceptLocationPrior conceptLocationPriorOrNone(std::optional<std::string_view> text);

} // namespace kv::agent
