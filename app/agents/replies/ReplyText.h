#pragma once
// Taking a model reply apart: tagged sections ("<explanation>\n...\n</explanation>"), JavaScript in
// fenced blocks, and whether a program calls any of the known actions. Pure functions: no state, no
// logging, nothing thrown.
//
// A reply is cut into lines at every '\n' (carriage returns stay); a text without a newline is one
// line. A fence line begins with three backquotes on the raw line; what follows them is ignored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The text between "<tag>\n" and the next "\n</tag>" (the first such block, shortest match; the dot
// spans lines). Absent when there is none or the tag makes no valid expression. The tag is used as
// written, so it may itself be an expression.
std::optional<std::string> extractTaggedBlock(std::string_view tag, std::string_view text);
// The first "explanation" block.
std::optional<std::string> extractExplanation(std::string_view text);

// The contents of the fenced blocks in order, each trimmed of whitespace at both ends (an empty
// block stays as an empty string; an unclosed last block counts when it is not empty).
std::vector<std::string> extractCodeBlocks(std::string_view text);
// The text without its fenced blocks; runs of empty lines left behind become one.
std::string stripCodeBlocks(std::string_view text);

// The lines that contain at least one of the substrings (case-sensitive), in order.
std::vector<std::string> linesContainingAny(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& substrings);
// True when no line of the code calls one of the planner's actions.
bool codeLacksPlannerAction(std::string_view code);
// True when no line of the code calls one of the system-1 actions.
bool codeLacksSystem1Action(std::string_view code);

// The calls the two tests above look for, in order.
const std::vector<std::string>& plannerCalls();
const std::vector<std::string>& system1Calls();

// Cuts a text into lines at every '\n'.
std::vector<std::string> splitReplyLines(std::string_view text);

} // namespace kv::app
