#pragma once
// Bag-of-words text similarity: the matchers that compare short texts (element descriptions,
// concept names, function names, queries) by their distinct tokens.
//
// BoWPairedJaccard cuts a text into lower-cased words, split at blanks (Unicode Zs and tab) and
// punctuation (Unicode P*); line breaks, symbols and digits stay inside words. Its similarity of
// (first, second) is (coverage, jaccard) over the sets A and B of distinct tokens:
// coverage = |A ∩ B| / |B|, jaccard = |A ∩ B| / |A ∪ B|, both plain floating-point divisions (so an
// empty B gives a NaN coverage). BoTPairedJaccard scores the same way over camel-case tokens;
// BoWJaccard gives (jaccard, 0) over the bag-of-words tokens.
//
// Every rank scores each candidate against the query (candidate first) and orders the records
// best first: x comes before y when x's first score is greater, or the first scores are equal and
// x's second is greater. The order is a stable merge that asks only "comes before", so records
// with NaN scores (for which every comparison is false) keep a defined place.

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::agent {

// A pair of scores, in the order the matcher gives them.
using MatchScores = std::pair<double, double>;

// One ranked candidate: its text, its scores against the query, its position in the given list.
struct RankedCandidate {
    std::string text;
    MatchScores scores;
    std::size_t index = 0;
    friend bool operator==(const RankedCandidate&, const RankedCandidate&) = default;
};

// Whether record scores x rank before y (false whenever a NaN takes part in the deciding test).
bool ranksBefore(const MatchScores& x, const MatchScores& y);
// Stable ranking by ranksBefore; keeps the first topK records (all when fewer).
std::vector<RankedCandidate> rankRecords(std::vector<RankedCandidate> records, std::size_t topK);

// The matcher interface: type-level similarity of two texts and ranking of candidates.
template <class Matcher>
concept LanguageMatcher = requires(std::string_view text, const std::vector<std::string>& candidates,
                                   std::size_t topK) {
    { Matcher::similarity(text, text) } -> std::same_as<MatchScores>;
    { Matcher::rank(candidates, text, topK) } -> std::same_as<std::vector<RankedCandidate>>;
};

class BoWPairedJaccard {
public:
    static std::vector<std::string> tokenize(std::string_view text);
    static MatchScores similarity(std::string_view first, std::string_view second);
    static std::vector<RankedCandidate> rank(const std::vector<std::string>& candidates,
                                             std::string_view query, std::size_t topK);
};

// Camel-case tokens: a blank goes before every ASCII capital, the ends are trimmed, and the words
// of a word segmentation are kept in order (no lower-casing, so "Click" and "click" differ).
class BoTPairedJaccard : public BoWPairedJaccard {
public:
    static std::vector<std::string> tokenize(std::string_view text);
    static MatchScores similarity(std::string_view first, std::string_view second);
    static std::vector<RankedCandidate> rank(const std::vector<std::string>& candidates,
                                             std::string_view query, std::size_t topK);
};

class BoWJaccard {
public:
    static MatchScores similarity(std::string_view first, std::string_view second);
    static std::vector<RankedCandidate> rank(const std::vector<std::string>& candidates,
                                             std::string_view query, std::size_t topK);
};

static_assert(LanguageMatcher<BoWPairedJaccard>);
static_assert(LanguageMatcher<BoTPairedJaccard>);
static_assert(LanguageMatcher<BoWJaccard>);

} // namespace kv::agent
