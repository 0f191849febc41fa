/*
 * Runs the cluster functions on text where bytes, code points and perceived characters differ,
 * then checks clipping and whitespace folding. In the first table one list of expected clusters
 * serves both the split and the count, so the two functions are held to the same answer.
 */
#include "platform/core/Graphemes.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

TEST(Graphemes, ClustersCountsAndPrefixes) {
    struct Case {
        std::string text;
        std::vector<std::string> clusters;
    };
    const Case cases[] = {
        {"", {}},
        {"ab", {"a", "b"}},
        {"e\u0301x", {"e\u0301", "x"}},                           // combining accent stays with its letter
        {"\U0001F44D\U0001F3FDa", {"\U0001F44D\U0001F3FD", "a"}}, // emoji with skin tone
        {"a\r\nb", {"a", "\r\n", "b"}},
        {"a\xff", {"a", "\xff"}}, // not UTF-8: one byte each
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeClusters(c.text), c.clusters) << c.text;
        EXPECT_EQ(graphemeCount(c.text), c.clusters.size()) << c.text;
    }
    // The letter and its accent are one cluster, so two clusters here take four bytes.
    EXPECT_EQ(graphemePrefix("e\u0301xyz", 2), "e\u0301x");
    EXPECT_EQ(graphemePrefix("ab", 5), "ab");
    EXPECT_EQ(graphemePrefix("ab", 0), "");
}

TEST(Graphemes, ClippedAtAWord) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string clipped;
    };
    // For "add the red lamp to the cart" and 14, the first 13 clusters are "add the red l"; the
    // last space follows 11, at least 7, so the cut falls there.
    const Case cases[] = {
        {"short enough stays whole", "a red lamp", 10, "a red lamp"},
        {"cut at the last space that fits", "add the red lamp to the cart", 14, "add the red…"},
        {"a comma before the cut goes", "red, green and blue", 8, "red…"},
        {"one long word is cut inside it", "supercalifragilistic", 6, "super…"},
        {"a space too early is not used", "a verylongwordindeed", 10, "a verylon…"},
        {"accents count as one character", "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e", 12,
         "caf\u00e9 cr\u00e8me…"},
        {"nothing kept", "abc", 0, ""},
    };
    for (const auto& c : cases) {
        const std::string clipped = clippedAtWord(c.text, c.count);
        EXPECT_EQ(clipped, c.clipped) << c.name;
        // The ellipsis counts as a character too, so the result as a whole must fit the limit; a
        // count of 0 leaves no room even for that.
        EXPECT_LE(graphemeCount(clipped), c.count) << c.name;
    }
}

TEST(Graphemes, OnOneLine) {
    EXPECT_EQ(onOneLine("  Fill the form:\n\tname Ada\r\n\n date  today \n"),
              "Fill the form: name Ada date today");
    // Whitespace alone gives an empty string, as a space is added only after other text.
    EXPECT_EQ(onOneLine(" \n\t"), "");
}

} // namespace
} // namespace kv::platform
