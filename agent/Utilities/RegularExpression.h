#pragma once
// ICU regular expressions with a time limit. A pattern that does not compile, and a search that
// runs out of time, both count as "no match": caller-supplied patterns can never hang a walk.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct URegularExpression;

namespace kv::agent {

enum class RegexCase { sensitive, insensitive };
// Whether "." also matches line separators (newline, carriage return, ...).
enum class RegexDot { linesOnly, matchesAll };

struct RegexOptions {
    RegexCase caseMode = RegexCase::sensitive;
    RegexDot dot = RegexDot::linesOnly;
    int timeLimitSteps = 200;
};

class RegularExpression {
public:
    // The default limit is in ICU's match-engine steps (about a millisecond each on a current
    // machine): roughly 200 ms of work per search.
    static constexpr int defaultTimeLimitSteps = 200;

    // Absent (nullptr) when the pattern does not compile.
    static std::unique_ptr<RegularExpression> compile(std::string_view pattern, RegexCase caseMode,
                                                      int timeLimitSteps = defaultTimeLimitSteps);
    static std::unique_ptr<RegularExpression> compile(std::string_view pattern, const RegexOptions& options);
    ~RegularExpression();
    RegularExpression(const RegularExpression&) = delete;
    RegularExpression& operator=(const RegularExpression&) = delete;

    enum class Search { found, notFound, timedOut, failed };
    // Searches the whole text (unanchored unless the pattern anchors itself).
    Search search(std::string_view text) const;
    bool firstMatch(std::string_view text) const { return search(text) == Search::found; }
    // The text of capture group `group` (0: the whole match) of the first match, as UTF-8. Absent
    // when nothing matches, the search times out, or the group took no part in the match.
    std::optional<std::string> firstCapture(std::string_view text, int group) const;

private:
    RegularExpression(URegularExpression* re, int limit) : re_(re), timeLimitSteps_(limit) {}
    URegularExpression* re_;
    int timeLimitSteps_;
};

// One-shot convenience: compiles and searches; false on a bad pattern or a time-out.
bool regexMatches(std::string_view pattern, std::string_view text, RegexCase caseMode);

} // namespace kv::agent
