/*
 * Checks the choice of the shortcut symbol through the overload that takes the key's symbols as a
 * list. Layouts are written out as tables, so the result does not depend on the keyboard map of
 * the machine running the test.
 */
#include "app/ui/ShortcutKey.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <vector>

namespace kv::app {
namespace {

TEST(ShortcutKey, MatchesByPositionWhenTheLayoutTypesNoAscii) {
    struct Case {
        const char* name;
        unsigned pressed;
        std::vector<KeySymbolAt> sameKey;
        unsigned expected;
    };
    // The key of F under "us,ru": group 0 gives f/F, group 1 Cyrillic a/A.
    const std::vector<KeySymbolAt> keyF = {
        {0, 0, GDK_KEY_f}, {0, 1, GDK_KEY_F}, {1, 0, GDK_KEY_Cyrillic_a}, {1, 1, GDK_KEY_Cyrillic_A}};
    // "ru,us": the Latin group comes second.
    const std::vector<KeySymbolAt> keyFRussianFirst = {
        {0, 0, GDK_KEY_Cyrillic_a}, {0, 1, GDK_KEY_Cyrillic_A}, {1, 0, GDK_KEY_f}, {1, 1, GDK_KEY_F}};
    // AZERTY's A key sits where QWERTY has Q: it stays A.
    const std::vector<KeySymbolAt> azertyA = {{0, 0, GDK_KEY_a}, {0, 1, GDK_KEY_A}};
    // Expected symbols are in lower case, so Shift makes no difference. Escape keeps its own
    // symbol even though its list offers f, because it types no character beyond ASCII. In the
    // last row the only Latin symbol, A, sits at level 1 and is passed over, so Greek alpha comes
    // back unchanged.
    const Case cases[] = {
        {"Latin group active", GDK_KEY_f, keyF, GDK_KEY_f},
        {"Latin capital (Shift held)", GDK_KEY_F, keyF, GDK_KEY_f},
        {"Cyrillic group active", GDK_KEY_Cyrillic_a, keyF, GDK_KEY_f},
        {"Cyrillic capital", GDK_KEY_Cyrillic_A, keyF, GDK_KEY_f},
        {"Latin group second", GDK_KEY_Cyrillic_a, keyFRussianFirst, GDK_KEY_f},
        {"an ASCII layout keeps its own letter", GDK_KEY_a, azertyA, GDK_KEY_a},
        {"a key without a character", GDK_KEY_Escape, keyF, GDK_KEY_Escape},
        {"no Latin symbol on the key",
         GDK_KEY_Cyrillic_a,
         {{0, 0, GDK_KEY_Cyrillic_a}, {0, 1, GDK_KEY_Cyrillic_A}},
         GDK_KEY_Cyrillic_a},
        {"a Latin symbol at a shift level only",
         GDK_KEY_Greek_alpha,
         {{0, 0, GDK_KEY_Greek_alpha}, {1, 1, GDK_KEY_A}},
         GDK_KEY_Greek_alpha},
    };
    // The row's name is printed on a mismatch, as the symbols alone appear as bare numbers.
    for (const auto& c : cases)
        EXPECT_EQ(shortcutKeyval(c.pressed, c.sameKey), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
