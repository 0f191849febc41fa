#pragma once
// ICU regular expressions over UTF-8 text with capture groups, for pulling code out of model
// replies. Searches have a time limit; a pattern that does not compile or a search that runs out
// of time finds nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

enum class PatternOption : unsigned { none = 0, dotMatchesLineBreaks = 1, caseInsensitive = 2 };
constexpr PatternOption operator|(PatternOption a, PatternOption b) {
    return static_cast<PatternOption>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

struct PatternMatch {
    std::size_t begin = 0; // byte range of the whole match
    std::size_t end = 0;
};

// Capture group `group` of the first match; none without a match or when the pattern does not
// compile.
std::optional<std::string> firstCapture(std::string_view pattern, std::string_view text,
                                        PatternOption options, int group = 1);
// Every match in order; none when the pattern does not compile.
std::optional<std::vector<PatternMatch>> allMatches(std::string_view pattern, std::string_view text,
                                                    PatternOption options);
// The pattern that matches exactly `literal` (every character with a meaning in a pattern escaped).
std::string escapedPattern(std::string_view literal);
// Replaces every occurrence of `literal` (letter case ignored, Unicode folding) by `replacement`.
std::string replaceIgnoringCase(std::string_view text, std::string_view literal,
                                std::string_view replacement);

// Model replies: a text without any "```" fence is wrapped as "```<language>\n" + text + "\n```";
// a text with a single fence gets "\n```" appended; otherwise it is unchanged.
std::string closeFences(std::string text, std::string_view language);
// The first fenced block: the lines after the first opening fence line, up to the next line feed
// followed by a fence ("```.*?\n(.*?)\n```", dot matching line breaks), found in one linear pass
// (no search budget, so a long reply is read whole).
std::optional<std::string> firstFencedBlock(std::string_view text);

} // namespace kv::agent
