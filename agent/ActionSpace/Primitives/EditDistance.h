#pragma once
// Levenshtein distance over Unicode code points, unit costs, full table.

#include <cstddef>
#include <string_view>

namespace kv::agent {

// When either text is empty the result is the length of the other. Invalid UTF-8 bytes count as
// one character each.
std::size_t levenshteinDistance(std::string_view a, std::string_view b);
// Length in code points (as levenshteinDistance counts).
std::size_t characterCount(std::string_view text);

} // namespace kv::agent
