/*
 * Pins down how the three matchers cut texts into tokens, score two token sets and rank
 * candidates. Most tests walk a table of named cases, so a failure message carries the case's
 * name; one test runs through the Unicode range and one ranks randomly scored records. Scores are
 * compared through sameScores, because an empty second text gives NaN, which ordinary equality
 * would reject even where it is expected. Ranked lists go through expectRanking, which also checks
 * each record's position in the given list.
 */
#include "agent/Utilities/BoWPairedJaccard.h"

#include "agent/Utilities/StringUtilities.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace kv::agent {
namespace {

using Tokens = std::vector<std::string>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Equal scores, where NaN equals NaN.
bool sameScore(double a, double b) {
    // NaN is unequal even to itself, hence the explicit test. A NaN against a number fails both
    // halves, since a comparison with NaN is false. The tolerance absorbs rounding in the
    // divisions.
    return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) < 1e-12;
}

::testing::AssertionResult sameScores(const MatchScores& actual, const MatchScores& expected) {
    if (sameScore(actual.first, expected.first) && sameScore(actual.second, expected.second))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.first << ", " << actual.second << ") instead of ("
                                         << expected.first << ", " << expected.second << ")";
}

// Pure ASCII texts and texts with other characters take different paths in the tokenizer, so the
// table holds both kinds. U+2028 stays inside a word because its category is Zl, not Zs.
// Duplicates survive here; they are dropped only when a score or ranking builds its token sets.
TEST(BoWPairedJaccardTest, WordsSplitAtBlanksAndPunctuationOnly) {
    struct Case {
        const char* name;
        std::string text;
        Tokens expected;
    } cases[] = {
        {"lower-cased words", "Open the File", {"open", "the", "file"}},
        {"duplicates kept in order", "go Go go", {"go", "go", "go"}},
        {"colon splits, dollar stays", "price:$5", {"price", "$5"}},
        {"plus is a symbol", "a+b", {"a+b"}},
        {"ASCII symbols stay", "x=1|y~z^w`v<u>", {"x=1|y~z^w`v<u>"}},
        {"line feed stays inside", "a\nb", {"a\nb"}},
        {"carriage return stays inside", "a\r\nb", {"a\r\nb"}},
        {"line separator stays inside", "a\u2028b", {"a\u2028b"}},
        {"tab splits", "tab\tsep", {"tab", "sep"}},
        {"no-break space splits", "a\u00a0b", {"a", "b"}},
        {"ideographic space splits", "a\u3000b", {"a", "b"}},
        {"em dash splits", "x\u2014y", {"x", "y"}},
        {"quotation marks split", "\u00abHi\u00bb", {"hi"}},
        {"underscore is punctuation", "snake_case", {"snake", "case"}},
        {"full lower-casing", "\u00c4BC Stra\u00dfe", {"\u00e4bc", "stra\u00dfe"}},
        {"only separators", " ,.!? ", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoWPairedJaccard::tokenize(c.text), c.expected) << c.name;
}

// Every code point between two letters: it splits them exactly when its category is Zs or P*, or
// it is the tab; otherwise the three stay one (lower-cased) token.
TEST(BoWPairedJaccardTest, EveryCodePointSplitsByItsCategory) {
    std::size_t failures = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form, so they cannot stand in a well-formed text.
        if (U_IS_SURROGATE(c))
            continue;
        std::string text = "a";
        // Four bytes is the longest UTF-8 sequence, and the append macro below does no bounds
        // check.
        char buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(buffer, length, c);
        text.append(buffer, std::size_t(length));
        text += "b";
        const auto category = int8_t(u_charType(c));
        // The punctuation categories are spelled out instead of calling u_ispunct, which the
        // tokenizer itself uses, so the expectation does not lean on the same call.
        const bool separates = c == '\t' || category == U_SPACE_SEPARATOR ||
                               category == U_CONNECTOR_PUNCTUATION || category == U_DASH_PUNCTUATION ||
                               category == U_START_PUNCTUATION || category == U_END_PUNCTUATION ||
                               category == U_INITIAL_PUNCTUATION || category == U_FINAL_PUNCTUATION ||
                               category == U_OTHER_PUNCTUATION;
        // The whole text is lower-cased, not the single code point, because U+0130 becomes two
        // code points and a capital sigma's lower case depends on its neighbours.
        const Tokens expected = separates ? Tokens{"a", "b"} : Tokens{unicodeLowercased(text)};
        // The count goes up only on a mismatch, and only the first ten are printed, so a broad
        // breakage does not flood the log. The total is still checked after the loop.
        if (BoWPairedJaccard::tokenize(text) != expected && ++failures <= 10)
            ADD_FAILURE() << "code point U+" << std::hex << c << " (category " << std::dec << int(category)
                          << ")";
    }
    EXPECT_EQ(failures, 0u);
}

// For {open, the, file} against {file, open} two tokens are shared: coverage is 2/2 and jaccard is
// 2/(3+2-2) = 2/3. With an empty second text coverage is 0/0, thus NaN, while jaccard is 0/1 = 0;
// it becomes NaN too only when both sets are empty.
TEST(BoWPairedJaccardTest, SimilarityIsCoverageOfTheSecondThenJaccard) {
    struct Case {
        const char* name;
        std::string first, second;
        MatchScores expected;
    } cases[] = {
        {"second fully covered", "Open the File", "file, open!", {1.0, 2.0 / 3.0}},
        {"swapped: first score only changes", "file, open!", "Open the File", {2.0 / 3.0, 2.0 / 3.0}},
        {"repeated words count once", "go go go", "go", {1.0, 1.0}},
        {"line feed does not separate", "a\nb", "a b", {0.0, 0.0}},
        {"empty second", "abc", "", {nan, 0.0}},
        {"separators only as second", "abc", " ,;! ", {nan, 0.0}},
        {"both empty", "", "", {nan, nan}},
        {"empty first", "", "abc", {0.0, 0.0}},
        {"no-break space separates", "save\u00a0file", "file", {1.0, 0.5}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameScores(BoWPairedJaccard::similarity(c.first, c.second), c.expected)) << c.name;
}

// Long texts (many distinct words, repeated) score the same as short ones.
TEST(BoWPairedJaccardTest, SimilarityOfLongTexts) {
    // Writes the words w<from> up to but not including w<to>, the whole run repeat times.
    // Multiples of three are followed by a comma and a blank, so empty pieces between separators
    // are covered too.
    auto words = [](int from, int to, int repeat) {
        std::string text;
        for (int r = 0; r < repeat; ++r)
            for (int i = from; i < to; ++i)
                text += "w" + std::to_string(i) + (i % 3 ? " " : ", ");
        return text;
    };
    // The cases lie on both sides of the 24-token limit, above which sets are sorted and two long
    // ones are counted by a merge walk. In the first, 30 and 26 distinct words share w17 to w29,
    // which is 13, so the union is 30+26-13 = 43. In the second, the short text has 12 tokens but
    // 4 distinct words, and w28 and w29 are shared.
    struct Case {
        const char* name;
        std::string first, second;
        MatchScores expected;
    } cases[] = {
        {"long against long", words(0, 30, 2), words(17, 43, 1), {13.0 / 26.0, 13.0 / 43.0}},
        {"long against short", words(0, 30, 1), words(28, 32, 3), {2.0 / 4.0, 2.0 / 32.0}},
        {"short against long", words(28, 32, 1), words(0, 30, 1), {2.0 / 30.0, 2.0 / 32.0}},
        {"the same long text", words(0, 100, 1), words(0, 100, 3), {1.0, 1.0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameScores(BoWPairedJaccard::similarity(c.first, c.second), c.expected)) << c.name;
}

// The second score is a constant zero, so it stays 0 even when both texts are empty and the first
// is 0/0.
TEST(BoWPairedJaccardTest, PlainJaccardHasZeroSecondScore) {
    struct Case {
        const char* name;
        std::string first, second;
        MatchScores expected;
    } cases[] = {
        {"partial overlap", "Open the File", "file, open!", {2.0 / 3.0, 0.0}},
        {"symmetric", "file, open!", "Open the File", {2.0 / 3.0, 0.0}},
        {"both empty", "", "", {nan, 0.0}},
        {"disjoint", "a", "b", {0.0, 0.0}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(sameScores(BoWJaccard::similarity(c.first, c.second), c.expected)) << c.name;
}

// The blank put before each ASCII capital makes "clickOKButton" into "click O K Button", so a run
// of capitals falls apart into single letters. Segments that the word iterator marks as no word,
// such as blanks, brackets and the dollar sign, are skipped.
TEST(BoTPairedJaccardTest, CamelCaseWordsKeepTheirCase) {
    struct Case {
        const char* name;
        std::string text;
        Tokens expected;
    } cases[] = {
        {"capitals start words", "clickOKButton", {"click", "O", "K", "Button"}},
        {"blanks and case kept", "Open the file", {"Open", "the", "file"}},
        {"ends trimmed, blanks dropped", "  Save  As \n", {"Save", "As"}},
        {"punctuation is no word", "getElements(x)", {"get", "Elements", "x"}},
        {"numbers are words", "price:$5", {"price", "5"}},
        {"non-ASCII capital is no start", "\u00c4pfelUnd", {"\u00c4pfel", "Und"}},
        {"empty", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BoTPairedJaccard::tokenize(c.text), c.expected) << c.name;
    EXPECT_TRUE(sameScores(BoTPairedJaccard::similarity("click", "Click"), {0.0, 0.0}));
}

// An expected row, compared field by field: the equality of RankedCandidate itself would fail on
// NaN scores.
struct RankRow {
    std::string text;
    MatchScores scores;
    std::size_t index;
};

void expectRanking(const std::vector<RankedCandidate>& actual, const std::vector<RankRow>& expected,
                   const char* name) {
    // Ends the helper on a size mismatch, so the loop cannot index past the shorter list.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << name << " #" << i;
        EXPECT_EQ(actual[i].index, expected[i].index) << name << " #" << i;
        EXPECT_TRUE(sameScores(actual[i].scores, expected[i].scores)) << name << " #" << i;
    }
}

// Against "file", "file save" and "save file" both score (1/1, 1/2), so list positions 2 and 3
// decide their order. An empty query gives every candidate a NaN coverage; no record then ranks
// before another and nothing moves.
TEST(BoWPairedJaccardTest, RankOrdersByFirstThenSecondScoreStably) {
    const std::vector<std::string> candidates = {"open", "file extra words", "file save", "save file",
                                                 "file"};
    struct Case {
        const char* name;
        std::string query;
        std::size_t topK;
        std::vector<RankRow> expected;
    } cases[] = {
        {"ties keep list order, second score breaks first-score ties",
         "file",
         10,
         {{"file", {1.0, 1.0}, 4},
          {"file save", {1.0, 0.5}, 2},
          {"save file", {1.0, 0.5}, 3},
          {"file extra words", {1.0, 1.0 / 3.0}, 1},
          {"open", {0.0, 0.0}, 0}}},
        {"topK cuts after sorting",
         "save file",
         2,
         {{"file save", {1.0, 1.0}, 2}, {"save file", {1.0, 1.0}, 3}}},
        {"topK zero", "file", 0, {}},
        {"empty query keeps the list order",
         "",
         10,
         {{"open", {nan, 0.0}, 0},
          {"file extra words", {nan, 0.0}, 1},
          {"file save", {nan, 0.0}, 2},
          {"save file", {nan, 0.0}, 3},
          {"file", {nan, 0.0}, 4}}},
    };
    for (const auto& c : cases)
        expectRanking(BoWPairedJaccard::rank(candidates, c.query, c.topK), c.expected, c.name);
}

// Each list would rank differently under a wrong pairing: lower-casing would make "click" tie with
// "Click" and stay ahead of it, and paired scoring would give "file save" (1, 0.5) instead of
// (0.5, 0).
TEST(BoWPairedJaccardTest, EachMatcherRanksWithItsOwnTokensAndScores) {
    expectRanking(BoTPairedJaccard::rank({"click", "Click", "clickButton"}, "Click", 3),
                  {{"Click", {1.0, 1.0}, 1}, {"click", {0.0, 0.0}, 0}, {"clickButton", {0.0, 0.0}, 2}},
                  "camel case is case-sensitive");
    expectRanking(BoWJaccard::rank({"file save", "file", "open"}, "file", 3),
                  {{"file", {1.0, 0.0}, 1}, {"file save", {0.5, 0.0}, 0}, {"open", {0.0, 0.0}, 2}},
                  "plain Jaccard");
}

// With NaN scores the order is no strict weak ordering; the merge must still give a permutation in
// which no record ranks before the one just ahead of it, and without NaN it is the stable sort.
TEST(BoWPairedJaccardTest, RankingWithMixedNaNIsADefinedPermutation) {
    // The fixed seed makes every run draw the same rounds, so a failing round number can be
    // reproduced.
    std::mt19937 random(7);
    // So few values make ties frequent, which is what puts stability to the test.
    const double values[] = {nan, 0.0, 0.5, 1.0};
    for (int round = 0; round < 300; ++round) {
        const bool withNaN = round % 2 == 0;
        auto pick = [&] {
            const double v = values[random() % 4];
            // Odd rounds swap NaN for 0.25, leaving scores that have a proper ordering.
            return !withNaN && std::isnan(v) ? 0.25 : v;
        };
        std::vector<RankedCandidate> records;
        const std::size_t count = 1 + random() % 40;
        for (std::size_t i = 0; i < count; ++i) {
            const double first = pick();
            records.push_back({std::to_string(i), {first, pick()}, i});
        }
        // Lists are compared by their original positions, since records holding NaN never compare
        // equal.
        const auto order = [](const std::vector<RankedCandidate>& list) {
            std::vector<std::size_t> indexes;
            for (const auto& r : list)
                indexes.push_back(r.index);
            return indexes;
        };
        const auto ranked = rankRecords(records, count);
        const auto rankedOrder = order(ranked);
        auto sortedOrder = rankedOrder;
        std::sort(sortedOrder.begin(), sortedOrder.end());
        // Sorted positions must be 0 to count-1 again, so no record was lost or doubled. Stopping
        // here also keeps the loop below within ranked.
        ASSERT_EQ(sortedOrder, order(records)) << "round " << round;
        // Only neighbours are compared, because NaN breaks transitivity: first scores 0.5, NaN,
        // 1.0 stay in that order, although 1.0 ranks before 0.5.
        for (std::size_t i = 1; i < count; ++i)
            EXPECT_FALSE(ranksBefore(ranked[i].scores, ranked[i - 1].scores)) << "round " << round;
        // std::stable_sort needs a strict weak ordering, so it can serve as the reference only in
        // rounds without NaN.
        if (!withNaN) {
            auto expected = records;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& x, const auto& y) { return ranksBefore(x.scores, y.scores); });
            EXPECT_EQ(rankedOrder, order(expected)) << "round " << round;
        }
        // A cut ranking must be the start of the full one; the minimum covers rounds with fewer
        // than three records.
        const auto top = order(rankRecords(records, 3));
        EXPECT_EQ(top, std::vector<std::size_t>(rankedOrder.begin(),
                                                rankedOrder.begin() + std::min<std::size_t>(3, count)));
    }
}

} // namespace
} // namespace kv::agent
