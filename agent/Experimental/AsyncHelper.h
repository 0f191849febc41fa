#pragma once
// Cutting what the agent loops need out of model replies, and shortening a generator message for
// the log. Every extractor is one linear pass over the reply (never a backtracking search), so a
// reply of megabytes is read whole and in bounded time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

class AsyncHelper {
public:
    // Everything before the first "Text Buffer = " gives way to "Accessibility tree: (omitted)\n",
    // and everything from a second one on is dropped; a text without one is returned unchanged.
    static std::string omitAccessibilityTree(std::string_view message);
    // The code of the reply's first fenced block. A reply without a fence counts as one block of
    // Swift code, a reply with a single fence as a block closed at its end. The opening fence's line
    // must end with a line break and the closing fence must start a line: "```Swift\nWait()```"
    // gives none.
    static std::optional<std::string> extractFirstCodeBlock(std::string_view reply);
};

// The contents of every fenced block, each trimmed of white space and line breaks. A line that
// begins with "```" opens or closes a block; a last block left open counts too.
std::vector<std::string> extractCodeBlocks(std::string_view reply);

// The text between "<tag>" plus a line feed and the next line feed plus "</tag>", for the first
// "<tag>" line; none without one. The tag is taken literally.
std::optional<std::string> extractTaggedBlock(std::string_view tag, std::string_view text);

// The JSON a tolerant JSON.parse reads out of a model reply that wraps it: a "<json>" block on lines
// of its own, else the body of the first fenced block (with an optional language word), else what
// follows the first "json". None when no rule finds anything.
std::optional<std::string> cutJsonText(std::string_view text);

} // namespace kv::agent
