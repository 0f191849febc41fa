#include "agent/Experimental/AsyncHelper.h"

#include "agent/ActionSpace/Flows/PatternSearch.h"
#include "agent/Utilities/StringUtilities.h"

namespace kv::agent {

std::string AsyncHelper::omitAccessibilityTree(std::string_view message) {
    constexpr std::string_view marker = "Text Buffer = ";
    const auto first = message.find(marker);
    if (first == std::string_view::npos)
        return std::string(message);
    const auto start = first + marker.size();
    const auto second = message.find(marker, start);
    const auto piece =
        message.substr(start, second == std::string_view::npos ? std::string_view::npos : second - start);
    return "Accessibility tree: (omitted)\nText Buffer = " + std::string(piece);
}

std::optional<std::string> AsyncHelper::extractFirstCodeBlock(std::string_view reply) {
    return firstFencedBlock(closeFences(std::string(reply), "swift"));
}

std::vector<std::string> extractCodeBlocks(std::string_view reply) {
    std::vector<std::string> blocks;
    std::string collected;
    bool open = false;
    std::size_t start = 0;
    while (start <= reply.size()) {
        auto end = reply.find('\n', start);
        if (end == std::string_view::npos)
            end = reply.size();
        const std::string_view line = reply.substr(start, end - start);
        if (line.starts_with("```")) {
            if (open) {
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
    const auto end = text.find(close, contentStart);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(contentStart, end - contentStart));
}

} // namespace kv::agent
