/*
 * Rewrites planner JavaScript as plain text, one line at a time, without parsing it. Both
 * replaceIdWithConcept and annotateClicks split the code with lineViews, take one id per line from
 * firstId, look it up in the caller's map and put the lines back together with joinLines, so line
 * count and order survive. A box description passes through javaScriptStringLiteral on its way
 * into code and through commentText on its way into a history comment. No state is kept between
 * calls.
 */
#include "agent/Experimental/ConceptCode.h"

#include "llm/Log.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace kv::agent {
namespace {

// N line feeds give N + 1 views, so empty text is one empty line and a trailing line feed yields a
// last empty one; joinLines relies on this to restore the text exactly. The views point into the
// caller's buffer and must not outlive it.
std::vector<std::string_view> lineViews(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i)
            joined += '\n';
        joined += lines[i];
    }
    return joined;
}

bool isCodeDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number of the first "id:", optional white space and digits; none when the digits do not
// make a number.
std::optional<long long> firstId(std::string_view line) {
    // An "id:" without digits after it is passed over, so "id: x, id: 7" gives 7. A minus sign is
    // no digit either, hence a returned id is never negative.
    for (std::size_t at = line.find("id:"); at != std::string_view::npos; at = line.find("id:", at + 1)) {
        std::size_t digits = at + 3;
        while (digits < line.size() && std::isspace(static_cast<unsigned char>(line[digits])))
            ++digits;
        std::size_t end = digits;
        while (end < line.size() && isCodeDigit(line[end]))
            ++end;
        if (end == digits)
            continue;
        long long id = 0;
        const auto parsed = std::from_chars(line.data() + digits, line.data() + end, id);
        // With at least one digit present only overflow can fail here; the search then ends
        // instead of trying a later "id:".
        if (parsed.ec != std::errc())
            return std::nullopt;
        return id;
    }
    return std::nullopt;
}

// Every "id: N" that is not the start of a longer number becomes the replacement.
std::string replaceIdText(std::string_view line, const std::string& idText, const std::string& replacement) {
    std::string out;
    std::size_t start = 0;
    // For idText "id: 1", the text "id: 12" is skipped because a digit follows. Skipping leaves
    // start alone, so the passed-over text is still copied by the next append.
    for (std::size_t at = line.find(idText); at != std::string_view::npos; at = line.find(idText, at + 1)) {
        const std::size_t after = at + idText.size();
        if (after < line.size() && isCodeDigit(line[after]))
            continue;
        out.append(line.substr(start, at - start));
        out += replacement;
        start = after;
        // The loop header searches from at + 1, which is now exactly the first byte behind the
        // replaced text.
        at = after - 1;
    }
    out.append(line.substr(start));
    return out;
}

// Bytes from 0x80 up count as part of a word, so a UTF-8 letter touching "return" keeps it from
// being a whole word. The cast matters because isalnum is undefined for negative char values.
bool isIdentifierByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return std::isalnum(byte) || c == '_' || byte >= 0x80;
}

} // namespace

std::string javaScriptStringLiteral(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Each continue moves on to the next byte of the text; only the default case reaches the
        // checks below, so line feed, CR and tab keep their short escapes.
        switch (c) {
        case '\\':
            out += "\\\\";
            continue;
        case '"':
            out += "\\\"";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        // U+2028 and U+2029 end a line in older script grammars: E2 80 A8 / E2 80 A9.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            // The escape takes six characters and a terminator, which fits in eight.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
            continue;
        }
        out += static_cast<char>(c);
    }
    out += '"';
    return out;
}

// CR and LF are replaced one by one, so a CRLF pair leaves two blanks. Quotes and backslashes
// stay, since they cannot end a line comment.
std::string commentText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            out += ' ';
            continue;
        }
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
             static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += ' ';
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

std::string frameNumber(double value) {
    // Below 1e15 the text is at most a sign, 15 digits and ".0", well inside the buffer. Larger
    // values, infinities and NaN take the to_chars path.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", value);
        return buffer;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminator, so its end pointer sets the length.
    return std::string(buffer, written.ptr);
}

ConceptCode replaceIdWithConcept(std::string_view code,
                                 const std::map<long long, BoundingBox>& idToBoundingBox,
                                 const std::vector<std::string>& actionsWithIdArgs) {
    std::vector<std::string> concepts;
    std::vector<std::string> annotated;
    for (std::string_view line : lineViews(code)) {
        bool named = false;
        for (const std::string& action : actionsWithIdArgs)
            named = named || line.find(action) != std::string_view::npos;
        // The first id anywhere on the line is used, even when it stands before the action's name;
        // a line without one goes unchanged into both results.
        const std::optional<long long> id = named ? firstId(line) : std::nullopt;
        if (!id) {
            concepts.emplace_back(line);
            annotated.emplace_back(line);
            continue;
        }
        std::string description;
        std::string frame;
        const auto found = idToBoundingBox.find(*id);
        // Being in the map is not enough: with boxes 0 and 5 the count is 2, so id 5 still gets an
        // empty concept and frame.
        if (!idToBoundingBox.empty() && *id < static_cast<long long>(idToBoundingBox.size()) &&
            found != idToBoundingBox.end()) {
            description = found->second.description;
            const Rect& box = found->second.frame;
            frame = "(" + frameNumber(box.origin.x) + ", " + frameNumber(box.origin.y) + ", " +
                    frameNumber(box.size.width) + ", " + frameNumber(box.size.height) + ")";
        }
        // firstId accepts any white space, but this search text has exactly one blank. For "id:12"
        // the code therefore stays as it was, while the annotation is still added.
        std::string conceptLine = replaceIdText(line, "id: " + std::to_string(*id),
                                                "concept: " + javaScriptStringLiteral(description));
        // Must come before the push below, which moves conceptLine away.
        annotated.push_back(conceptLine + "// id: " + std::to_string(*id) + ", frame: " + frame);
        concepts.push_back(std::move(conceptLine));
    }
    ConceptCode result{joinLines(concepts), joinLines(annotated)};
    llm::systemLog("Code with id replaced by concept: " + result.conceptCode);
    return result;
}

std::string annotateClicks(std::string_view code, const std::map<long long, BoundingBox>& idToBoundingBox) {
    std::vector<std::string> lines;
    for (std::string_view line : lineViews(code)) {
        std::string out(line);
        if (line.find("click") != std::string_view::npos)
            if (const auto id = firstId(line)) {
                // There is no comparison with the box count here, unlike in replaceIdWithConcept:
                // with boxes 0 and 5, id 5 does show its description. An unknown id ends in
                // "element N: " with nothing behind it.
                const auto found = idToBoundingBox.find(*id);
                const std::string description =
                    found != idToBoundingBox.end() ? found->second.description : "";
                out += " // element " + std::to_string(*id) + ": " + commentText(description);
            }
        lines.push_back(std::move(out));
    }
    return joinLines(lines);
}

bool hasReturnWord(std::string_view code) {
    constexpr std::string_view word = "return";
    // A rejected hit does not end the search, so "returnValue(); return" is still found through
    // its second word.
    for (std::size_t at = code.find(word); at != std::string_view::npos; at = code.find(word, at + 1)) {
        const bool startsWord = at == 0 || !isIdentifierByte(code[at - 1]);
        const bool endsWord = at + word.size() >= code.size() || !isIdentifierByte(code[at + word.size()]);
        if (startsWord && endsWord)
            return true;
    }
    return false;
}

} // namespace kv::agent
