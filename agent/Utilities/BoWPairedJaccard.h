#pragma once
// The word splitter of the text-similarity measure: lower-cased words, split at blanks, tabs and
// punctuation, empty pieces dropped, in order of occurrence with duplicates.

#include <string>
#include <string_view>
#include <vector>

namespace kv::agent::BoWPairedJaccard {

std::vector<std::string> tokenize(std::string_view text);

} // namespace kv::agent::BoWPairedJaccard
