/*
 * Pins down which changes a field may make to a typed text and which count as losing it, then the
 * exact wording of the refusal. Both tests call plain functions on strings, so they need no
 * environment or field.
 */
#include "agent/Control/TypedTextCheck.h"

#include <gtest/gtest.h>

namespace kv::agent {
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
    // The rows that pass differ only in case, spacing, punctuation or added characters: "Port" is
    // found whole at the start of "Portsmouth". The rows that fail run out of held characters
    // first. For "Lovelace Ada" the search takes the a of "lovelace", then d and a, and ends with
    // 3 of 11 letters found.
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
        // Names the row in any failure, since all rows share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keepsTypedText(c.meant, c.held), c.kept) << c.meant << " -> " << c.held;
    }
}

TEST(TypedTextCheckTest, TheRefusalNamesTheFieldAndWhatItHolds) {
    // An empty field is reported as the bare word nothing, without quotes, while a value that was
    // cut short is quoted as it stands.
    EXPECT_EQ(typedTextRefusal("Ada Lovelace", "Name", ""),
              "Typed \"Ada Lovelace\" into \"Name\", but the field holds nothing: it did not keep the text");
    EXPECT_EQ(typedTextRefusal("5551234", "Phone", "555"),
              "Typed \"5551234\" into \"Phone\", but the field holds \"555\": it did not keep the text");
}

} // namespace
} // namespace kv::agent
