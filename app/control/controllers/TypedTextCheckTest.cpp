/*
 * Checks the comparison of typed text with what a field holds afterwards, from the yes-or-no
 * verdict and the wording of the refusal down to the byte offsets of the difference. The
 * long-value test reaches both ways of computing that difference: the table, and the shortcut that
 * replaces the whole middle.
 */
#include "app/control/controllers/TypedTextCheck.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// What a field holds after typing, against what typing meant it to hold: a field may reshape the
// text, never lose it.
TEST(TypedTextCheckTest, AFieldKeepsTheTypedTextHoweverItReshapesIt) {
    struct Case {
        const char* name;
        const char* meant;
        const char* held;
        bool kept;
    };
    // A text is kept by either of two routes. "ADA LOVELACE" swaps characters in place in equal
    // numbers; "555-1234" still has the typed digits in order once punctuation is dropped. "Ada
    // Lov" fails both: five removals face no insertion, and the letters run out early.
    const Case cases[] = {
        {"as typed", "Ada Lovelace", "Ada Lovelace", true},
        {"upper-cased", "Ada Lovelace", "ADA LOVELACE", true},
        {"spaces trimmed", "  Ada Lovelace ", "Ada Lovelace", true},
        {"phone mask", "5551234", "555-1234", true},
        {"mask with brackets", "2025550143", "(202) 555-0143", true},
        {"card number grouped", "4111111111111111", "4111 1111 1111 1111", true},
        {"completed from a list", "Port", "Portsmouth", true},
        {"thousands separator", "12000", "12,000", true},
        {"accented letters kept", "José Martí", "JOSÉ MARTÍ", true},
        {"nothing typed", "", "", true},
        {"thrown away", "Ada Lovelace", "", false},
        {"cut short", "Ada Lovelace", "Ada Lov", false},
        {"one letter left", "Ada Lovelace", "e", false},
        {"something else", "Ada Lovelace", "Grace Hopper", false},
        {"digits lost to a mask", "5551234", "555-12", false},
        {"order broken", "Ada Lovelace", "Lovelace Ada", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keepsTypedText(c.meant, c.held), c.kept) << c.meant << " -> " << c.held;
    }
}

TEST(TypedTextCheckTest, TheRefusalNamesTheFieldAndWhatItHolds) {
    EXPECT_EQ(
        typedTextRefusal("Ada Lovelace", "Name", ""),
        "Typed \"Ada Lovelace\" into \"Name\", but the field holds nothing: the page did not keep the text");
    EXPECT_EQ(
        typedTextRefusal("5551234", "Phone", "555"),
        "Typed \"5551234\" into \"Phone\", but the field holds \"555\": the page did not keep the text");
}

TEST(TypedTextCheckTest, InPlaceEdits) {
    struct Case {
        const char* from;
        const char* to;
        bool inPlace;
    };
    // Insertions alone decide: "hell" only removes and so counts as in place, while "hello!"
    // inserts at offset 5, where nothing was removed.
    const Case cases[] = {
        {"hello", "HELLO", true},   {"hello", "hello", true}, {"hello", "hell", true},
        {"hello", "hello!", false}, {"abc", "xabc", false},   {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(isInPlaceEdit(characterDifference(c.from, c.to)), c.inPlace);
    }
}

// Two 30,000-character values once took a 1.8 GB table and miscounted past 65,535.
TEST(TypedTextCheckTest, LongValuesCostBoundedMemoryAndCountExactly) {
    const std::string longText(30000, 'a');
    // The common prefix consumes equal texts whole, leaving a table of one cell.
    const auto same = characterDifference(longText, longText);
    EXPECT_TRUE(same.insertions.empty() && same.removals.empty());

    // The two texts agree at even positions and differ at odd ones, so prefix and suffix strip
    // just the first character and 29,999 are left on each side.
    std::string scattered, upper;
    for (int i = 0; i < 30000; ++i) {
        scattered += static_cast<char>('a' + i % 26);
        upper += static_cast<char>(i % 2 ? 'A' + i % 26 : 'a' + i % 26);
    }
    const auto replaced = characterDifference(scattered, upper); // past the table bound: whole middle
    EXPECT_EQ(replaced.insertions.size(), replaced.removals.size());
    EXPECT_TRUE(isInPlaceEdit(replaced));
    // The extra character adds an insertion at offset 30000 that no removal matches.
    EXPECT_FALSE(isInPlaceEdit(characterDifference(scattered, upper + "!")));

    const auto edit = characterDifference("x" + longText + "y", "x" + longText + "Zy");
    ASSERT_EQ(edit.insertions.size(), 1u);
    // The prefix covers "x" and 30,000 letters, so the new "Z" stands at offset 30001.
    EXPECT_EQ(edit.insertions[0], 30001u);
    EXPECT_TRUE(edit.removals.empty());
}

} // namespace
} // namespace kv::app
