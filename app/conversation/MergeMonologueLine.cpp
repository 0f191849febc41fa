/*
 * Decides whether a new monologue line replaces the last one or follows it. Both texts pass
 * through the same four removals and lower-casing, then the share of the last line's words found
 * in the comparison text is held against a threshold. Since white space is removed, not collapsed,
 * words joined by blanks fuse into one, and punctuation is what still separates them.
 */
#include "app/conversation/MergeMonologueLine.h"

#include "agent/Utilities/BoWPairedJaccard.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace kv::app {

namespace {

// About a few hundred milliseconds of matching at most per expression.
constexpr int32_t regexTimeLimitSteps = 300;

class Pattern {
public:
    explicit Pattern(const char* pattern) {
        UErrorCode status = U_ZERO_ERROR;
        compiled_.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, status));
        if (U_FAILURE(status))
            compiled_.reset();
    }

    // Removes every match; on a time-out or failure the text stays as it was.
    void removeAll(icu::UnicodeString& text) const {
        if (!compiled_)
            return;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(compiled_->matcher(text, status));
        if (U_FAILURE(status))
            return;
        matcher->setTimeLimit(regexTimeLimitSteps, status);
        // The matcher refers to the text without copying it, so the result is built apart and
        // assigned on success.
        icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(), status);
        if (U_SUCCESS(status))
            text = replaced;
    }

private:
    std::unique_ptr<icu::RegexPattern> compiled_;
};

const Pattern& pattern(int which) {
    // Compiled once on first use, then shared; each removal makes its own matcher. White space
    // goes first, so "[ 3 ]" has become "[3]" when the citation step runs.
    static const Pattern patterns[] = {Pattern("\\s+"), Pattern("\\*"), Pattern("\\[\\d+\\]"),
                                       Pattern("\\(https?://[^\\)]*\\)")};
    return patterns[which];
}

} // namespace

std::string normalizedMonologueText(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    // The bound must equal the number of patterns, as pattern() does not check its index.
    for (int step = 0; step < 4; ++step)
        pattern(step).removeAll(unicode);
    unicode.toLower();
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

double monologueRepetitionShare(std::string_view comparison, std::string_view lastLine) {
    return agent::BoWPairedJaccard::similarity(normalizedMonologueText(comparison),
                                               normalizedMonologueText(lastLine))
        .first;
}

void mergeMonologueLine(DebugOutputItem& item, std::string_view comparison, std::string line) {
    if (item.monologue.empty()) {
        item.monologue.push_back(std::move(line));
        return;
    }
    const double share = monologueRepetitionShare(comparison, item.monologue.back());
    // Strictly greater: 19 of 20 words (0.95) appends, 20 of 21 (about 0.952) replaces. NaN fails
    // the comparison and so appends.
    if (share > 0.95)
        item.monologue.back() = std::move(line);
    else
        item.monologue.push_back(std::move(line));
}

} // namespace kv::app
