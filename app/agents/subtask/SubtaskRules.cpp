// The text rules of the subtask loop: the run-status key, the iteration count, the element-id
// rewrites of planner code, the "pivotal ids" line, the failure classes, the pause after an action,
// the return test and the history blocks.

#include "app/agents/subtask/SubtaskExecutor.h"

#include "app/services/Logger.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kv::app {

namespace {

// Takes a plain char and compares it directly, so bytes of multi-byte characters, which may be
// negative as char, simply count as not blank.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Letters, digits and "_"; bytes of multi-byte characters count as word characters too.
bool isWordByte(char c) {
    // The cast comes first because std::isalnum is undefined for negative values other than EOF,
    // and a plain char may be negative for bytes of 0x80 and above.
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || c == '_' || byte >= 0x80;
}

// Cuts blanks at both ends and leaves inner ones alone. The second loop stops at first, so a text
// of blanks alone gives an empty string instead of a negative length.
std::string trimmedOfBlanks(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isBlank(text[first]))
        ++first;
    while (last > first && isBlank(text[last - 1]))
        --last;
    return std::string(text.substr(first, last - first));
}

// Splits at '\n' and keeps empty lines, including the one after a final line break: "a\n" gives
// "a" and "". Joining the result with joinLines therefore gives back the same text, so lines the
// rewrites skip come out byte for byte. An empty code gives one empty line.
std::vector<std::string> codeLines(const std::string& code) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = code.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(code.substr(start));
            return lines;
        }
        lines.push_back(code.substr(start, end - start));
        start = end + 1;
    }
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    // The separator goes before each line except the first, so no line break is added at the end.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            out += '\n';
        out += lines[i];
    }
    return out;
}

// The first "(<digits>)" of a line: where it starts, how long it is and the id it names.
struct ParenthesisedId {
    std::size_t position = 0;
    std::size_t length = 0;
    long long id = 0;
};

// Tries one "(" after another until digits alone stand between it and a ")". In "click(\"Go\");
// wait(5)" the first parenthesis fails and "(5)" is found; "()", "(1, 2)" and "(5 )" don't match.
std::optional<ParenthesisedId> firstParenthesisedId(const std::string& line) {
    for (std::size_t open = line.find('('); open != std::string::npos; open = line.find('(', open + 1)) {
        std::size_t end = open + 1;
        while (end < line.size() && isDigit(line[end]))
            ++end;
        if (end == open + 1 || end >= line.size() || line[end] != ')')
            continue;
        long long id = 0;
        const auto* first = line.data() + open + 1;
        const auto* last = line.data() + end;
        auto [ptr, error] = std::from_chars(first, last, id);
        if (error != std::errc() || ptr != last)
            return std::nullopt; // digits that do not fit leave the line as it is
        // The length covers both parentheses, so a caller can replace the whole group. For
        // "click(12)" open is 5 and end is 8, which gives position 5 and length 4.
        return ParenthesisedId{open, end + 1 - open, id};
    }
    return std::nullopt;
}

// The pointer leads into the map itself and holds only as long as that entry stays there; nullptr
// means the id is unknown.
const BrowserBoundingBox* boxIn(const SubtaskBoxes& boxes, long long id) {
    const auto found = boxes.find(id);
    return found == boxes.end() ? nullptr : &found->second;
}

// A coordinate as a number with a fraction part: 10.0, 12.5.
std::string coordinateText(double value) {
    // Whole numbers get their ".0" here, since std::to_chars would write 10.0 as "10". The bound
    // of 1e15 keeps the text to at most 15 digits, a sign and ".0", well inside the buffer.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
        return buffer;
    }
    char buffer[64];
    // Writes the shortest text that reads back as the same double, so 12.5 stays "12.5".
    // Fractions, very large values and non-finite ones come this way.
    auto [ptr, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, ptr) : std::string("0.0");
}

std::string ruleFrameText(const platform::Rect& frame) {
    return "(" + coordinateText(frame.origin.x) + ", " + coordinateText(frame.origin.y) + ", " +
           coordinateText(frame.size.width) + ", " + coordinateText(frame.size.height) + ")";
}

// A text as a JavaScript string literal (JSON's form; invalid UTF-8 is replaced, never thrown on).
std::string stringLiteral(const std::string& text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A description on one line, so that it cannot leave the comment it is placed in.
std::string singleLine(std::string text) {
    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

// The replacement runs before the trim, so spaces at the ends have already become "_" and stay,
// while tabs and line breaks at the ends are cut. Different queries can share a key: "a.b" and
// "a/b" both give "a_b".
std::string SubtaskExecutor::runStatusKey(const std::string& query) {
    std::string key = query;
    for (auto& c : key)
        if (c == '.' || c == '#' || c == '$' || c == '[' || c == ']' || c == '/' || c == ' ')
            c = '_';
    return trimmedOfBlanks(key);
}

int SubtaskExecutor::iterationCount(std::optional<int> maxSubtaskPlanningIterations, int step, int maxSteps) {
    // A given limit wins over the steps left, even when it is 0. The subtraction is done in long
    // long because a negative step could overflow int.
    const long long count = maxSubtaskPlanningIterations
                                ? *maxSubtaskPlanningIterations
                                : static_cast<long long>(maxSteps) - static_cast<long long>(step);
    // Brings both sources into range: step 12 of 10 gives -2 and so 0, and a negative limit
    // becomes 0 too.
    return static_cast<int>(std::clamp<long long>(count, 0, INT_MAX));
}

// Rewrites each line that contains "click" and a parenthesised number: the number gives way to the
// element's description as a string literal, and the id and frame follow in a comment at the end
// of the line. Other lines pass unchanged. An id without a box still gets rewritten, with an empty
// description and no frame.
std::string SubtaskExecutor::substituteElementIDsInCode(const std::string& code,
                                                        const SubtaskBoxes& accessibility,
                                                        const SubtaskBoxes& vision) {
    auto lines = codeLines(code);
    for (auto& line : lines) {
        if (line.find("click") == std::string::npos)
            continue;
        const auto match = firstParenthesisedId(line);
        if (!match)
            continue;
        const BrowserBoundingBox* box = nullptr;
        // The id is compared with the number of entries before the lookup. In a mapping with ids 0
        // to 3 and 7 the size is 5, so id 7 is not looked up here and goes on to the vision boxes.
        if (!accessibility.empty() && match->id < static_cast<long long>(accessibility.size()))
            box = boxIn(accessibility, match->id);
        if (!box && !vision.empty())
            box = boxIn(vision, match->id);
        const std::string description = box ? box->description : std::string();
        line.replace(match->position, match->length, "(" + stringLiteral(description) + ")");
        // Appended after the replacement and at the very end, so any code after the click on the
        // same line stays in front of the comment.
        line += "//id: " + std::to_string(match->id) +
                ", frame: " + (box ? ruleFrameText(box->frame) : std::string());
        Logger::debug("modded code is: " + line);
    }
    return joinLines(lines);
}

// Leaves the code itself as it is and only appends a comment. Unlike substituteElementIDsInCode,
// it picks one mapping for all ids: the vision boxes are asked only when the accessibility mapping
// is empty, not when a single id is missing from it, and the id is not compared with the mapping's
// size.
std::string SubtaskExecutor::annotateElementIDsInCode(const std::string& code,
                                                      const SubtaskBoxes& accessibility,
                                                      const SubtaskBoxes& vision) {
    auto lines = codeLines(code);
    for (auto& line : lines) {
        if (line.find("click") == std::string::npos)
            continue;
        const auto match = firstParenthesisedId(line);
        if (!match)
            continue;
        const BrowserBoundingBox* box = nullptr;
        if (!accessibility.empty())
            box = boxIn(accessibility, match->id);
        else if (!vision.empty())
            box = boxIn(vision, match->id);
        line += " // element description: " + (box ? singleLine(box->description) : std::string());
    }
    return joinLines(lines);
}

namespace {

constexpr std::string_view pivotalPrefix = "pivotal ids:";

// The end of the first "pivotal ids:\s*[\d ,]+" match starting at `start`, or npos.
std::size_t pivotalMatchEnd(const std::string& reply, std::size_t start) {
    const std::size_t afterColon = start + pivotalPrefix.size();
    std::size_t blanksEnd = afterColon;
    while (blanksEnd < reply.size() && isBlank(reply[blanksEnd]))
        ++blanksEnd;
    auto isIdChar = [](char c) { return isDigit(c) || c == ' ' || c == ','; };
    // The blanks are taken greedily, then given back one at a time until an id character follows.
    for (std::size_t from = blanksEnd + 1; from-- > afterColon;) {
        std::size_t end = from;
        while (end < reply.size() && isIdChar(reply[end]))
            ++end;
        if (end > from)
            return end;
    }
    return std::string::npos;
}

} // namespace

// Reads the first label that has a match and ignores later ones; without a match the result is
// empty. "pivotal ids: 12, 15" gives "12" and "15".
std::vector<std::string> SubtaskExecutor::pivotalIds(const std::string& reply) {
    for (auto start = reply.find(pivotalPrefix); start != std::string::npos;
         start = reply.find(pivotalPrefix, start + 1)) {
        const auto end = pivotalMatchEnd(reply, start);
        if (end == std::string::npos)
            continue;
        std::string match = reply.substr(start, end - start);
        // Only the label with exactly one space after its colon is erased. From "pivotal ids:12"
        // the label stays, and the first entry is the whole "pivotal ids:12".
        if (const auto prefix = match.find("pivotal ids: "); prefix != std::string::npos)
            match.erase(prefix, std::string_view("pivotal ids: ").size());
        std::vector<std::string> ids;
        std::size_t from = 0;
        while (true) {
            const auto comma = match.find(',', from);
            // Empty pieces are kept, so "1,,2" gives three entries, and a label followed by a
            // blank alone gives one empty entry.
            ids.push_back(trimmedOfBlanks(std::string_view(match).substr(
                from, comma == std::string::npos ? std::string::npos : comma - from)));
            if (comma == std::string::npos)
                return ids;
            from = comma + 1;
        }
    }
    return {};
}

// Copies the text between matches and drops each label with the digits, commas and blanks after
// it. Line breaks count as blanks here, unlike in pivotalIds, so the line break after the ids goes
// as well.
std::string SubtaskExecutor::withoutPivotalIds(const std::string& reply) {
    std::string out;
    std::size_t copied = 0;
    for (auto start = reply.find(pivotalPrefix); start != std::string::npos;) {
        std::size_t end = start + pivotalPrefix.size();
        while (end < reply.size() && (isDigit(reply[end]) || reply[end] == ',' || isBlank(reply[end])))
            ++end;
        // A label with nothing removable after it, as in "pivotal ids:none", stays in the text;
        // copied is not moved, so the next append includes it.
        if (end == start + pivotalPrefix.size()) {
            start = reply.find(pivotalPrefix, start + 1);
            continue;
        }
        out.append(reply, copied, start - copied);
        copied = end;
        start = reply.find(pivotalPrefix, end);
    }
    out.append(reply, copied, std::string::npos);
    return out;
}

// The order decides when a message fits several classes: a cancellation wins over the other two.
// It alone is matched without regard to case; the frame marker and the step-limit text must appear
// exactly as written.
ScriptFailureKind SubtaskExecutor::classifyFailure(const std::string& message) {
    std::string lower = message;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The shortened "disengag" matches both "Disengaged" and "Disengaging".
    if (lower.find("cancel") != std::string::npos || lower.find("disengag") != std::string::npos)
        return ScriptFailureKind::userCancel;
    if (message.find(frameMismatchMarker) != std::string::npos)
        return ScriptFailureKind::frameMismatch;
    if (message.find("maximum number of steps") != std::string::npos)
        return ScriptFailureKind::stepLimit;
    return ScriptFailureKind::other;
}

std::chrono::microseconds SubtaskExecutor::actionPause(std::optional<std::int64_t> configured) {
    // Only an unset value takes the default; a configured 0 is kept and means no pause.
    const std::int64_t wanted = configured.value_or(defaultActionWaitMicroseconds);
    return std::chrono::microseconds(std::clamp<std::int64_t>(wanted, 0, maxActionWaitMicroseconds));
}

// Looks for "return" as a whole word and does not parse the code, so the word inside a comment or
// a string counts too.
bool SubtaskExecutor::hasReturnStatement(const std::string& code) {
    constexpr std::string_view word = "return";
    for (auto at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
        // The start and the end of the code count as word borders; testing for them first also
        // keeps the index inside the string.
        const bool startsWord = at == 0 || !isWordByte(code[at - 1]);
        const auto after = at + word.size();
        const bool endsWord = after == code.size() || !isWordByte(code[after]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

std::string SubtaskExecutor::actionHistoryBlock(int index, const std::string& annotatedReply,
                                                const std::string& note) {
    const auto i = std::to_string(index);
    return "<step " + i + ">\n<action>\n" + annotatedReply + "\n</action>\n<outcome>\n" + note +
           "\n</outcome>\n</step " + i + ">";
}

// Unlike actionHistoryBlock, it leaves the outcome out on success, note included. For other
// results the note follows the closing action tag on the same line.
std::string SubtaskExecutor::verifierHistoryBlock(int index, const std::string& annotatedReply,
                                                  const std::string& note, agent::OutcomeType result) {
    const auto i = std::to_string(index);
    const std::string outcome =
        result == agent::OutcomeType::success ? std::string() : "<outcome>" + note + "</outcome>";
    return "<step " + i + ">\n<action>\n" + annotatedReply + "\n</action>" + outcome + "\n</step " + i + ">";
}

} // namespace kv::app
