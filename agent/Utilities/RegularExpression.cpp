/*
 * Runs ICU regular expressions for callers that hold UTF-8, converting patterns and texts to the
 * UTF-16 that ICU works on. Compiling yields an object that owns one ICU expression and a step
 * limit. Each search converts the text, clones the expression, sets the limit on the clone, looks
 * for the first match and closes the clone. search tells a time-out from other failures, while
 * firstCapture turns both into an absent result.
 */
#include "agent/Utilities/RegularExpression.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <vector>

namespace kv::agent {

namespace {

std::vector<UChar> toUtf16(std::string_view text, bool& ok) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    // This call has no buffer and only measures, so an overflow status is the expected outcome;
    // other failures, such as invalid UTF-8, clear ok. The extra unit allocated below leaves room
    // for the terminator and is cut off again at the end.
    u_strFromUTF8(nullptr, 0, &length, text.data(), (int32_t)text.size(), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        ok = false;
        return {};
    }
    std::vector<UChar> out(size_t(length) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), length + 1, &length, text.data(), (int32_t)text.size(), &status);
    ok = U_SUCCESS(status);
    out.resize(size_t(length));
    return out;
}

std::string utf8From(const UChar* text, int32_t length) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, text, length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return {};
    std::string out(size_t(needed), '\0');
    status = U_ZERO_ERROR;
    // The buffer has exactly the needed size with no slot for a terminator, so ICU reports a
    // warning here that must not count as failure.
    u_strToUTF8(out.data(), needed, &needed, text, length, &status);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return {};
    return out;
}

} // namespace

std::unique_ptr<RegularExpression> RegularExpression::compile(std::string_view pattern, RegexCase caseMode,
                                                              int timeLimitSteps) {
    return compile(pattern, RegexOptions{caseMode, RegexDot::linesOnly, timeLimitSteps});
}

std::unique_ptr<RegularExpression> RegularExpression::compile(std::string_view pattern,
                                                              const RegexOptions& options) {
    const RegexCase caseMode = options.caseMode;
    const int timeLimitSteps = options.timeLimitSteps;
    bool ok = false;
    std::vector<UChar> p = toUtf16(pattern, ok);
    if (!ok)
        return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    uint32_t flags = caseMode == RegexCase::insensitive ? UREGEX_CASE_INSENSITIVE : 0;
    if (options.dot == RegexDot::matchesAll)
        flags |= UREGEX_DOTALL;
    URegularExpression* re = uregex_open(p.data(), (int32_t)p.size(), flags, &parseError, &status);
    if (U_FAILURE(status) || !re) {
        if (re)
            uregex_close(re);
        return nullptr;
    }
    // ICU reads a limit of 0 as unlimited, so zero and negative values fall back to the default
    // instead of switching the limit off.
    const int limit = timeLimitSteps > 0 ? timeLimitSteps : defaultTimeLimitSteps;
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<RegularExpression>(new RegularExpression(re, limit));
}

RegularExpression::~RegularExpression() {
    uregex_close(re_);
}

RegularExpression::Search RegularExpression::search(std::string_view text) const {
    bool ok = false;
    std::vector<UChar> t = toUtf16(text, ok);
    if (!ok)
        return Search::failed;
    // uregex_setText keeps a pointer to the text, and the compiled expression holds match state:
    // search on a private clone so one expression can be shared by concurrent searches.
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* re = uregex_clone(re_, &status);
    if (U_FAILURE(status) || !re)
        return Search::failed;
    // The limit belongs to the matcher, so it is set on every clone.
    uregex_setTimeLimit(re, timeLimitSteps_, &status);
    // ICU calls do nothing once status holds a failure, so the single check after the search
    // covers the limit and the text too. t must outlive the clone.
    uregex_setText(re, t.data(), (int32_t)t.size(), &status);
    UBool found = uregex_find(re, 0, &status);
    uregex_close(re);
    if (status == U_REGEX_TIME_OUT)
        return Search::timedOut;
    if (U_FAILURE(status))
        return Search::failed;
    return found ? Search::found : Search::notFound;
}

std::optional<std::string> RegularExpression::firstCapture(std::string_view text, int group) const {
    bool ok = false;
    std::vector<UChar> t = toUtf16(text, ok);
    if (!ok)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* re = uregex_clone(re_, &status);
    if (U_FAILURE(status) || !re)
        return std::nullopt;
    uregex_setTimeLimit(re, timeLimitSteps_, &status);
    uregex_setText(re, t.data(), (int32_t)t.size(), &status);
    std::optional<std::string> result;
    // The group count leaves out group 0, so "(a)(b)" accepts groups 0 to 2.
    if (uregex_find(re, 0, &status) && U_SUCCESS(status) && group <= uregex_groupCount(re, &status)) {
        // The offsets count UTF-16 units, so they index t and not the UTF-8 text. A group that
        // took no part starts at -1: "(a)|(b)" on "b" does so for group 1, and the result stays
        // absent.
        const int32_t start = uregex_start(re, group, &status);
        const int32_t end = uregex_end(re, group, &status);
        if (U_SUCCESS(status) && start >= 0 && end >= start)
            result = utf8From(t.data() + start, end - start);
    }
    uregex_close(re);
    return result;
}

// The pattern is compiled anew on each call; a loop over many texts is cheaper with one compiled
// expression.
bool regexMatches(std::string_view pattern, std::string_view text, RegexCase caseMode) {
    auto re = RegularExpression::compile(pattern, caseMode);
    return re && re->firstMatch(text);
}

} // namespace kv::agent
