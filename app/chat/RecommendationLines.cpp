/*
 * Turns a block of suggestion text into a short list of lines. Each non-empty piece it reaches
 * goes through UTF-16 for two ICU replacements, then back to UTF-8 for trimming and for the checks
 * that may drop it. The helpers signal failure through their return values alone: a conversion
 * gives an empty string, a replacement gives its input back.
 */
#include "app/chat/RecommendationLines.h"

#include "platform/core/Graphemes.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <memory>

namespace kv::app {

namespace {

struct RegexCloser {
    void operator()(URegularExpression* re) const { uregex_close(re); }
};
using RegexPtr = std::unique_ptr<URegularExpression, RegexCloser>;

// The first call only measures and normally ends with a buffer overflow status. ICU calls do
// nothing when handed a failed status, so it is cleared before the second call fills the string.
// Malformed UTF-8 gives an empty result, which the caller then drops as too short.
std::u16string toUtf16(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    std::u16string result(std::size_t(length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8(result.data(), length, nullptr, text.data(), int32_t(text.size()), &status);
    return U_SUCCESS(status) ? result : std::u16string();
}

std::string toUtf8(const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, text.data(), int32_t(text.size()), &status);
    std::string result(std::size_t(length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(result.data(), length, nullptr, text.data(), int32_t(text.size()), &status);
    return U_SUCCESS(status) ? result : std::string();
}

// Replaces the pattern's first match with nothing; the text unchanged when there is none or ICU
// fails (the step limit bounds the work on any input).
std::u16string removeFirst(const char* pattern, const std::u16string& text) {
    UErrorCode status = U_ZERO_ERROR;
    RegexPtr re(uregex_openC(pattern, 0, nullptr, &status));
    if (U_FAILURE(status))
        return text;
    uregex_setTimeLimit(re.get(), 200, &status);
    uregex_setText(re.get(), reinterpret_cast<const UChar*>(text.data()), int32_t(text.size()), &status);
    const UChar empty[1] = {0};
    int32_t length = uregex_replaceFirst(re.get(), empty, 0, nullptr, 0, &status);
    // Errors from setting the limit or the text stay in status, so this one test covers them too.
    // Overflow is the normal outcome of the sizing call.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return text;
    std::u16string result(std::size_t(length), u'\0');
    status = U_ZERO_ERROR;
    uregex_reset(re.get(), 0, &status);
    uregex_replaceFirst(re.get(), empty, 0, reinterpret_cast<UChar*>(result.data()), length, &status);
    return U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING ? result : text;
}

std::string trimBlanks(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A line such as "You could try:" that leads into the suggestions, which is none itself.
bool introducesTheList(std::string_view line) {
    const auto last = line.find_last_not_of(" \t\r");
    return last != std::string_view::npos && line[last] == ':';
}

} // namespace

std::vector<std::string> recommendationLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size() && lines.size() < maxRecommendations) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto piece = text.substr(start, end - start);
        // Moves on before any continue below. After the last piece start becomes text.size() + 1,
        // which ends the loop.
        start = end + 1;
        if (piece.empty())
            continue;
        // The number goes first, since a short code matches only at the very start: "2.
        // :fork_and_knife: Compare menus" becomes ":fork_and_knife: Compare menus", then "Compare
        // menus".
        auto cleaned = removeFirst("^\\d+\\.\\s*", toUtf16(piece));
        cleaned = removeFirst("^:\\w+:\\s*", cleaned);
        auto line = trimBlanks(toUtf8(cleaned));
        if (introducesTheList(line))
            continue;
        if (platform::graphemeCount(line) >= minRecommendationLength)
            lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace kv::app
