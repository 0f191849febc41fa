#pragma once
// Keeps a working monologue from repeating itself: a new line replaces the last one when the two say
// the same thing, and is appended otherwise.
//
// Both texts are normalised (white space runs, "*", citation marks such as "[3]" and parenthesised
// links removed, then lower-cased); the line is replaced when more than 95% of the distinct words of
// the normalised last line occur in the normalised comparison text (BoWPairedJaccard's coverage).
// A last line without words never counts as a repetition. The regular expressions run under a time
// limit; a search that runs out of time leaves its step undone.

#include "app/services/DebugOutputItem.h"

#include <string>
#include <string_view>

namespace kv::app {

std::string normalizedMonologueText(std::string_view text);

// The share of the last line's words found in the comparison text (NaN when the line has none).
double monologueRepetitionShare(std::string_view comparison, std::string_view lastLine);

// Applies the rule to the item's monologue: replaces its last line with `line` or appends `line`.
void mergeMonologueLine(DebugOutputItem& item, std::string_view comparison, std::string line);

} // namespace kv::app
