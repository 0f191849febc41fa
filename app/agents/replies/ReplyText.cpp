/*
 * Cuts a model reply into tagged sections and fenced code, and tests code for known calls by plain
 * substring search. Tagged sections are found with one regular expression over the whole text,
 * while the fence functions walk the lines of splitReplyLines with a flag that each fence line
 * flips. The action checks join splitReplyLines, linesContainingAny and a fixed list of calls,
 * without parsing the JavaScript, so a name inside a string or comment counts too.
 */
#include "app/agents/replies/ReplyText.h"

#include "agent/Utilities/RegularExpression.h"

namespace kv::app {

namespace {

bool isFenceLine(std::string_view line) {
    return line.starts_with("```");
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> firstGroup(const std::string& pattern, std::string_view text) {
    // The dot must match newlines, or a block of several lines would not be found. A pattern that
    // does not compile gives no value, just like a text without a match.
    const auto re = agent::RegularExpression::compile(
        pattern,
        agent::RegexOptions{.caseMode = agent::RegexCase::sensitive, .dot = agent::RegexDot::matchesAll});
    if (!re)
        return std::nullopt;
    return re->firstCapture(text, 1);
}

bool noLineContains(std::string_view code, const std::vector<std::string>& calls) {
    return linesContainingAny(splitReplyLines(code), calls).empty();
}

} // namespace

std::vector<std::string> splitReplyLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        // The rest after the last newline is always added, even when empty: "a\n" gives "a" and
        // "", and an empty text gives one empty line.
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::optional<std::string> extractTaggedBlock(std::string_view tag, std::string_view text) {
    std::string pattern = "<";
    pattern.append(tag).append(">\n(.*?)\n</").append(tag).append(">");
    return firstGroup(pattern, text);
}

std::optional<std::string> extractExplanation(std::string_view text) {
    return firstGroup("<explanation>\\n(.*?)\\n</explanation>", text);
}

std::vector<std::string> extractCodeBlocks(std::string_view text) {
    std::vector<std::string> blocks;
    std::string collector;
    bool open = false;
    for (const auto& line : splitReplyLines(text)) {
        if (isFenceLine(line)) {
            // A closing fence adds the block even if nothing was collected, so two fences in a row
            // give one empty string.
            if (open) {
                blocks.push_back(trimmed(collector));
                collector.clear();
            }
            open = !open;
        } else if (open) {
            collector.append(line).push_back('\n');
        }
    }
    // Text is left here only when the last block was not closed. Blank lines count as text, so
    // such a block can come out as an empty string.
    if (!collector.empty())
        blocks.push_back(trimmed(collector));
    return blocks;
}

std::string stripCodeBlocks(std::string_view text) {
    std::vector<std::string> kept;
    bool open = false;
    for (auto& line : splitReplyLines(text)) {
        if (isFenceLine(line)) {
            open = !open;
            continue;
        }
        if (open)
            continue;
        // Compares with the last kept line, not the last line read, so empty lines on both sides
        // of a removed block merge: "x\n\n\n", a block, then "\n\nz" becomes "x\n\nz".
        if (line.empty() && !kept.empty() && kept.back().empty())
            continue;
        kept.push_back(std::move(line));
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            out.push_back('\n');
        out += kept[i];
    }
    return out;
}

std::vector<std::string> linesContainingAny(const std::vector<std::string>& lines,
                                            const std::vector<std::string>& substrings) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        for (const auto& part : substrings) {
            if (line.find(part) != std::string::npos) {
                found.push_back(line);
                // Stops at the first match, so a line holding several of the substrings is listed
                // once.
                break;
            }
        }
    }
    return found;
}

const std::vector<std::string>& plannerCalls() {
    // "subtask(" does not match "asyncSubtask(" because of the capital S, so that name has its own
    // entry; lacking the parenthesis, it also matches a bare mention.
    static const std::vector<std::string> calls{"click(",     "type(",        "open(",    "workingMemory(",
                                                "press(",     "sleep(",       "wait(",    "goback(",
                                                "summarize(", "pageContent(", "subtask(", "asyncSubtask"};
    return calls;
}

const std::vector<std::string>& system1Calls() {
    static const std::vector<std::string> calls{"open(", "click(", "sleep(",   "getElements(",
                                                "type(", "press(", "showhtml("};
    return calls;
}

bool codeLacksPlannerAction(std::string_view code) {
    return noLineContains(code, plannerCalls());
}

bool codeLacksSystem1Action(std::string_view code) {
    return noLineContains(code, system1Calls());
}

} // namespace kv::app
