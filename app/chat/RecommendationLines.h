#pragma once
// The suggestions of a recommendation item: its text cut at line feeds, each piece stripped of a
// leading "1." numbering and a leading ":emoji:" short code (ICU regular expressions) and of blanks
// and tabs at both ends; a piece ending in a colon ("You could try:") leads into the list and is left
// out; pieces of at least six user-perceived characters are kept, the first three of them, repeats
// included.

#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

inline constexpr std::size_t maxRecommendations = 3;
inline constexpr std::size_t minRecommendationLength = 6;

std::vector<std::string> recommendationLines(std::string_view text);

} // namespace kv::app
