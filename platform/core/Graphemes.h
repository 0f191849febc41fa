#pragma once
// User-perceived characters (extended grapheme clusters) of UTF-8 text: what a person counts as
// one character, such as "é" written as e + combining accent, or a flag.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv::platform {

// The clusters in order; text that is not valid UTF-8 comes back one byte per element.
std::vector<std::string> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The first count clusters of text (all of it when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);
// text whole when it has at most count clusters; else cut to fewer than count clusters at the last
// space that leaves at least half of them (mid-word only for one long word), with "…" after it.
std::string clippedAtWord(std::string_view text, std::size_t count);
// text on one line: each run of spaces, tabs and line breaks one space, none at either end.
std::string onOneLine(std::string_view text);

} // namespace kv::platform
