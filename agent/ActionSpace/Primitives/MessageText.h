#pragma once
// Texts that primitives put into outcome messages.

#include <string>
#include <string_view>

namespace kv::agent {

// The text itself, or, when it has more than limit characters (grapheme clusters), its first limit
// characters followed by "...(truncated)". A cut never splits a UTF-8 sequence.
std::string truncatedForMessage(std::string_view text, std::size_t limit = 100);

// Writes one console line (standard output).
void consoleLine(std::string_view line);

} // namespace kv::agent
