/*
 * Pins down the merge rule and the normalisation with tables of cases, each run through the real
 * functions. The merge cases centre on the 95% threshold and on what counts as a word once white
 * space is gone.
 */
#include "app/conversation/MergeMonologueLine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv::app {
namespace {

// The prefix normalises to "ishouldsay:", which adds one word to the stored line that the bare
// message lacks. A message of k distinct words is therefore covered k/(k+1).
std::string spoken(const std::string& message) {
    return "I should say: \n " + message;
}

// Distinct comma-separated words w1, w2, ... wk.
std::string words(int k) {
    std::string text;
    // The commas matter: without them the words would fuse into a single one when white space is
    // removed.
    for (int i = 1; i <= k; ++i)
        text += (i > 1 ? ", w" : "w") + std::to_string(i);
    return text;
}

TEST(MergeMonologueLine, ReplacesARepeatedLineAndAppendsANewOne) {
    // Each of these counts as one word after normalisation. A last line "a, b" is thus half
    // covered by a alone and gets a new line after it, while a last line a is fully covered by "a,
    // b" and is replaced.
    const std::string a = "open the settings page", b = "read the title";
    struct Case {
        const char* name;
        std::vector<std::string> before;
        // Kept apart because the text compared may differ from the line stored: the spoken cases
        // compare the bare message but store it with its prefix. That is why "please wait" said
        // twice stays twice (1 of 2 words), and why 19 words append while 20 replace.
        std::string comparison, line;
        std::vector<std::string> after;
    } cases[] = {
        {"an empty monologue takes the line", {}, "x", "x", {"x"}},
        {"differs only in case, blanks, stars, citation and link",
         {"Clicking the **Search** button [12] (https://example.com/a b)"},
         "clicking the search   button",
         "clicking the search   button",
         {"clicking the search   button"}},
        {"one different word without punctuation is a new line",
         {"open the settings page"},
         "open the profile page",
         "open the profile page",
         {"open the settings page", "open the profile page"}},
        {"the last line is contained in the new text", {a}, a + ", " + b, a + ", " + b, {a + ", " + b}},
        {"the new text covers half the last line", {a + ", " + b}, a, a, {a + ", " + b, a}},
        {"the same two words in another order", {a + ", " + b}, b + "; " + a, b + "; " + a, {b + "; " + a}},
        {"an empty last line stays", {""}, "next", "next", {"", "next"}},
        {"a last line of punctuation only has no words", {"..."}, "...", "...", {"...", "..."}},
        {"only the last line is compared", {a, "other"}, a, a, {a, "other", a}},
        {"a spoken message without punctuation said twice",
         {spoken("please wait")},
         "please wait",
         spoken("please wait"),
         {spoken("please wait"), spoken("please wait")}},
        {"a spoken message of 19 words covers 19/20",
         {spoken(words(19))},
         words(19),
         spoken(words(19)),
         {spoken(words(19)), spoken(words(19))}},
        {"a spoken message of 20 words covers 20/21",
         {spoken(words(20))},
         words(20),
         spoken(words(20)),
         {spoken(words(20))}},
        {"line breaks inside a line are white space",
         {"first\nsecond, third"},
         "first second, third",
         "first second, third",
         {"first second, third"}},
    };
    for (const auto& c : cases) {
        DebugOutputItem item;
        item.monologue = c.before;
        mergeMonologueLine(item, c.comparison, c.line);
        EXPECT_EQ(item.monologue, c.after) << c.name;
    }
}

TEST(MergeMonologueLine, NormalisationRemovesWhiteSpaceMarksCitationsAndLinks) {
    struct Case {
        const char* input;
        const char* normalized;
    } cases[] = {
        {"A  b\tc\nd", "abcd"},
        {"**Bold** text", "boldtext"},
        {"claim [3] and [x]", "claimand[x]"},
        {"see (https://a.org/x) and (ftp://b)", "seeand(ftp://b)"},
        {"ÄÖ Ü", "äöü"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizedMonologueText(c.input), c.normalized) << c.input;
    // Punctuation alone has no words, so there is no share to compute. NaN is unequal even to
    // itself, hence isnan instead of an equality check.
    EXPECT_TRUE(std::isnan(monologueRepetitionShare("anything", ",;")));
}

} // namespace
} // namespace kv::app
