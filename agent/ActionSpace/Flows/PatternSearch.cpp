/*
 * Searches UTF-8 text with ICU and repairs or extracts fenced code blocks. The regex functions go
 * through compile(), which returns an expression already bound to its subject and time limit, and
 * then step through matches whose offsets are bytes of the caller's text. replaceIgnoringCase()
 * builds on escapedPattern() and allMatches(), while the two fence functions use plain string
 * searches and need no ICU.
 */
#include "agent/ActionSpace/Flows/PatternSearch.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <cctype>
#include <memory>

namespace kv::agent {

namespace {

// ICU match-engine steps (about a millisecond each): bounds a search on hostile input.
constexpr int32_t timeLimitSteps = 200;

struct RegexCloser {
    void operator()(URegularExpression* re) const { uregex_close(re); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCloser>;

// The returned expression still reads from `text`, so the caller must keep that buffer alive and
// unchanged while searching. ICU calls do nothing when handed a failed status, which lets one
// check cover several calls in a row.
Regex compile(std::string_view pattern, PatternOption options, std::string_view text) {
    uint32_t flags = 0;
    // PatternOption is a scoped enum with only operator| defined, so testing a bit needs the
    // casts. Both options together give 3, which sets both flags.
    if (static_cast<unsigned>(options) & static_cast<unsigned>(PatternOption::dotMatchesLineBreaks))
        flags |= UREGEX_DOTALL;
    if (static_cast<unsigned>(options) & static_cast<unsigned>(PatternOption::caseInsensitive))
        flags |= UREGEX_CASE_INSENSITIVE;
    UErrorCode status = U_ZERO_ERROR;
    UText patternText = UTEXT_INITIALIZER;
    utext_openUTF8(&patternText, pattern.data(), static_cast<int64_t>(pattern.size()), &status);
    Regex re(uregex_openUText(&patternText, flags, nullptr, &status));
    utext_close(&patternText);
    if (U_FAILURE(status))
        return nullptr;
    // The expression keeps the subject's UText (a shallow clone that points into `text`), so the
    // native indices it reports are byte offsets into `text`.
    UText subject = UTEXT_INITIALIZER;
    utext_openUTF8(&subject, text.data(), static_cast<int64_t>(text.size()), &status);
    // Set before any search starts; a search that overruns it makes uregex_findNext fail through
    // its status.
    uregex_setTimeLimit(re.get(), timeLimitSteps, &status);
    uregex_setUText(re.get(), &subject, &status);
    utext_close(&subject);
    if (U_FAILURE(status))
        return nullptr;
    return re;
}

} // namespace

std::optional<std::string> firstCapture(std::string_view pattern, std::string_view text,
                                        PatternOption options, int group) {
    Regex re = compile(pattern, options, text);
    if (!re)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    if (!uregex_findNext(re.get(), &status) || U_FAILURE(status))
        return std::nullopt;
    int64_t begin = uregex_start64(re.get(), group, &status);
    int64_t end = uregex_end64(re.get(), group, &status);
    // A group that took no part in the match reports -1: "a(b)?" on "ac" matches, yet group 1
    // gives nullopt. A group number the pattern lacks fails through status. A group that matched
    // nothing is different: begin equals end and the result is an empty string.
    if (U_FAILURE(status) || begin < 0 || end < begin)
        return std::nullopt;
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::optional<std::vector<PatternMatch>> allMatches(std::string_view pattern, std::string_view text,
                                                    PatternOption options) {
    Regex re = compile(pattern, options, text);
    if (!re)
        return std::nullopt;
    std::vector<PatternMatch> matches;
    UErrorCode status = U_ZERO_ERROR;
    // A failure partway, such as running out of time, ends the loop and keeps the ranges found so
    // far; nullopt is returned only when compile() fails. ICU moves on after an empty match, so a
    // pattern like "x*" cannot loop forever.
    while (uregex_findNext(re.get(), &status) && U_SUCCESS(status)) {
        int64_t begin = uregex_start64(re.get(), 0, &status);
        int64_t end = uregex_end64(re.get(), 0, &status);
        if (U_FAILURE(status))
            break;
        matches.push_back({static_cast<std::size_t>(begin), static_cast<std::size_t>(end)});
    }
    return matches;
}

std::string escapedPattern(std::string_view literal) {
    std::string out;
    for (char c : literal) {
        const auto u = static_cast<unsigned char>(c);
        // Letters and digits stay bare because a backslash would give some of them a meaning, as
        // in \d. Bytes from 0x80 up are parts of multibyte characters and must not be split. So
        // "a.b" becomes "a\.b". The unsigned copy is needed because std::isalnum is undefined for
        // negative values.
        if (u < 0x80 && !std::isalnum(u) && c != '_')
            out += '\\';
        out += c;
    }
    return out;
}

std::string replaceIgnoringCase(std::string_view text, std::string_view literal,
                                std::string_view replacement) {
    if (literal.empty())
        return std::string(text);
    auto matches = allMatches(escapedPattern(literal), text, PatternOption::caseInsensitive);
    if (!matches)
        return std::string(text);
    std::string out;
    std::size_t at = 0;
    // Matches come in ascending order without overlap, so `at` never passes m.begin. With
    // "Foo-foo", literal "foo" and replacement "x", the ranges 0-3 and 4-7 give "x-x". The
    // replacement goes in verbatim, so "$1" has no special meaning, and it is not searched again.
    for (const PatternMatch& m : *matches) {
        if (m.end == m.begin)
            continue;
        out.append(text.substr(at, m.begin - at));
        out.append(replacement);
        at = m.end;
    }
    out.append(text.substr(at));
    return out;
}

std::string closeFences(std::string text, std::string_view language) {
    std::size_t fences = 0;
    // Stepping by 3 counts fences without overlap: four backticks are one fence, six in a row are
    // two.
    for (std::size_t at = text.find("```"); at != std::string::npos; at = text.find("```", at + 3))
        ++fences;
    if (fences == 0)
        return "```" + std::string(language) + "\n" + text + "\n```";
    if (fences == 1)
        return text + "\n```";
    return text;
}

std::optional<std::string> firstFencedBlock(std::string_view text) {
    // A linear scan that finds what the pattern's first match captures. Only the first fence can
    // start a match: any later fence finds its line end and its closing fence no earlier than the
    // first one does, so when the first fails, all fail.
    const auto open = text.find("```");
    if (open == std::string_view::npos)
        return std::nullopt;
    const auto lineEnd = text.find('\n', open + 3);
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    // The search starts after the line feed that ends the opening line, so that line feed cannot
    // also begin the closing fence. "```py\nx\n```" has lineEnd 5 and close 7 and yields "x";
    // "```\n\n```" yields an empty string; "```\n```" yields nullopt.
    const auto close = text.find("\n```", lineEnd + 1);
    if (close == std::string_view::npos)
        return std::nullopt;
    return std::string(text.substr(lineEnd + 1, close - lineEnd - 1));
}

} // namespace kv::agent
