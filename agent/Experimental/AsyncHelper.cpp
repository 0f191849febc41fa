/*
 * Cuts code, tagged text and JSON out of model replies with plain forward searches, and shortens
 * messages that hold an accessibility tree. cutJsonText tries three rules from strict to loose,
 * logs the text of the first that matches and returns it. The other extractors work on their own:
 * one completes the fences before it looks for a block, one walks the reply line by line. No state
 * is kept between calls.
 */
#include "agent/Experimental/AsyncHelper.h"

#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "agent/Utilities/StringUtilities.h"

#include "llm/Log.h"

#include <cctype>

namespace kv::agent {

namespace {

bool isWordCharacter(char c) {
    // The cast is needed because isalnum is undefined for negative values, which the bytes of
    // non-ASCII characters are where char is signed.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Capture 1 of the first match of "```(?:\w+)?\n(.*?)\n```" (dot matching line breaks).
std::optional<std::string> fencedJson(std::string_view text) {
    // Moves on by one character and not by three, so a longer run of backticks can still match: in
    // "````\nx\n```" the fence at 0 is followed by a backtick and fails, the one at 1 is followed
    // by the line break and gives "x".
    for (std::size_t open = text.find("```"); open != std::string_view::npos;
         open = text.find("```", open + 1)) {
        std::size_t at = open + 3;
        while (at < text.size() && isWordCharacter(text[at]))
            ++at;
        // Anything but a line break after the language word, even a space, rules this fence out.
        if (at >= text.size() || text[at] != '\n')
            continue;
        const std::size_t start = at + 1;
        // The lazy body may be empty; its closing line break is not the opening one.
        const std::size_t close = text.find("\n```", start);
        if (close == std::string_view::npos)
            continue;
        return std::string(text.substr(start, close - start));
    }
    return std::nullopt;
}

// Capture 1 of "json\s*(.*)" (dot matching line breaks).
std::optional<std::string> afterJsonWord(std::string_view text) {
    // Takes the first "json" in lower case, also inside a longer word. With nothing after it the
    // result is an empty text, not nullopt.
    const std::size_t found = text.find("json");
    if (found == std::string_view::npos)
        return std::nullopt;
    std::size_t at = found + 4;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    return std::string(text.substr(at));
}

} // namespace

std::string AsyncHelper::omitAccessibilityTree(std::string_view message) {
    constexpr std::string_view marker = "Text Buffer = ";
    const auto first = message.find(marker);
    if (first == std::string_view::npos)
        return std::string(message);
    const auto start = first + marker.size();
    const auto second = message.find(marker, start);
    // The piece starts behind the marker, since the marker is written again in the new heading.
    const auto piece =
        message.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start);
    return "Accessibility tree: (omitted)\nText Buffer = " + std::string(piece);
}

std::optional<std::string> AsyncHelper::extractFirstCodeBlock(std::string_view reply) {
    // The fences have to be completed first, because a bare or unclosed reply has no whole block
    // to find until then.
    return firstFencedBlock(closeFences(std::string(reply), "swift"));
}

std::vector<std::string> extractCodeBlocks(std::string_view reply) {
    std::vector<std::string> blocks;
    std::string collected;
    bool open = false;
    std::size_t start = 0;
    // The bound includes size() so that an empty last line is visited too; start then becomes
    // size() + 1 and the loop ends.
    while (start <= reply.size()) {
        auto end = reply.find('\n', start);
        if (end == std::string_view::npos)
            end = reply.size();
        const std::string_view line = reply.substr(start, end - start);
        if (line.starts_with("```")) {
            if (open) {
                // A closed block is stored even when it is empty, so "```\n```" gives one empty
                // text.
                blocks.push_back(trimWhitespaceAndNewlines(collected));
                collected.clear();
            }
            open = !open;
        } else if (open) {
            collected.append(line);
            collected.push_back('\n');
        }
        start = end + 1;
    }
    // An unclosed block counts if it collected anything, and a blank line is enough: "```" gives
    // no block, "```\n" gives an empty one.
    if (!collected.empty())
        blocks.push_back(trimWhitespaceAndNewlines(collected));
    return blocks;
}

std::optional<std::string> extractTaggedBlock(std::string_view tag, std::string_view text) {
    const std::string open = "<" + std::string(tag) + ">\n";
    const std::string close = "\n</" + std::string(tag) + ">";
    // Only the first opening can start a match: a later one finds no closing the first would miss.
    const auto begin = text.find(open);
    if (begin == std::string_view::npos)
        return std::nullopt;
    const auto contentStart = begin + open.size();
    // Starting behind the opening's line break means one break cannot serve both ends:
    // "<code>\n</code>" has no match.
    const auto end = text.find(close, contentStart);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(contentStart, end - contentStart));
}

// The order matters. The word rule would also hit a "```json" fence, but it runs to the end of the
// text and would keep the closing backticks. Whether the result parses as JSON is not checked
// here.
std::optional<std::string> cutJsonText(std::string_view text) {
    if (auto tagged = extractTaggedBlock("json", text)) {
        llm::systemLog("Extracted text enclosed in <json>:\n" + *tagged);
        return tagged;
    }
    if (auto fenced = fencedJson(text)) {
        llm::systemLog("Extracted text in triple backticks:\n" + *fenced);
        return fenced;
    }
    if (auto after = afterJsonWord(text)) {
        llm::systemLog("Extracted text after json:\n" + *after);
        return after;
    }
    return std::nullopt;
}

} // namespace kv::agent
