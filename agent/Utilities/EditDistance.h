#pragma once
// Levenshtein distance over user-perceived characters (grapheme clusters), unit costs.

#include <cstddef>
#include <string_view>

namespace kv::agent {

// When either text is empty the result is the length of the other. Text that is not UTF-8 is
// compared by code point, an invalid byte counting as one character.
std::size_t levenshteinDistance(std::string_view a, std::string_view b);
// Length in characters, as levenshteinDistance counts them.
std::size_t characterCount(std::string_view text);

} // namespace kv::agent
