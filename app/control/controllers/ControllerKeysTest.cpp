/*
 * Checks each step from key text to key code: splitting with aliases, sorting out modifiers, the
 * two lookups, and the resolver that chooses between them. The tables of cases label each row with
 * SCOPED_TRACE, so a failure names its input. The last test chains parsing and resolving, because
 * the alias table and the name table together decide which code a written key gets.
 */
#include "app/control/controllers/ControllerKeys.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

TEST(ControllerKeysTest, ParseKeyCombination) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> parts;
    };
    // In the row of doubled and edge pluses, the empty parts before "shift", between the two
    // middle pluses and after "a" must all vanish. The line break row guards the difference
    // between blanks, which are trimmed, and line breaks, which belong to the part.
    const Case cases[] = {
        {"aliases and kept case", "Cmd + Shift + T", {"command", "shift", "T"}},
        {"enter aliases", "ctrl+ent", {"control", "Enter"}},
        {"return is Enter", "return", {"Enter"}},
        {"a lone plus", "+", {}},
        {"doubled and edge pluses", "+shift++a+", {"shift", "a"}},
        {"blanks and tabs trimmed", "  shift \t+\t a  ", {"shift", "a"}},
        {"no-break space trimmed", "\xC2\xA0up\xC2\xA0", {"ArrowUp"}},
        {"line breaks kept", "a\n", {"a\n"}},
        {"fn survives", "cmd+fn", {"command", "fn"}},
        {"full modifier name kept as written", "Command+a", {"Command", "a"}},
        {"option is alt", "option+a", {"alt", "a"}},
        {"arrows", "up+down+left+right", {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"}},
        {"del and esc", "del+esc+backspace+tab", {"Delete", "Escape", "Backspace", "Tab"}},
        {"unaliased multi-letter name kept", "PageDown", {"PageDown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseKeyCombination(c.input), c.parts);
    }
}

TEST(ControllerKeysTest, SplitKeepsModifiersAsWrittenAndCountsEachFlagOnce) {
    // The two spellings of shift stand apart, with keys between them, so the check covers the
    // order within each list as well as the matching without regard to case.
    const auto split = splitKeyCombination({"Shift", "a", "command", "shift", "b"});
    EXPECT_EQ(split.modifiers, (std::vector<std::string>{"Shift", "command", "shift"}));
    EXPECT_EQ(split.keys, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split.modifierFlags, keyflags::shift | keyflags::command);
    EXPECT_EQ(splitKeyCombination({"control", "alt"}).modifierFlags, keyflags::control | keyflags::option);
}

TEST(ControllerKeysTest, KeyNameToKeycode) {
    struct Case {
        const char* name;
        std::optional<uint16_t> code;
    };
    // "return" and "enter" are separate names here, 36 and 76, although parsing turns both into
    // Enter. "fn" has no code because the table knows that key as "function", and "page_down"
    // shows that only letter case is ignored, not punctuation.
    const Case cases[] = {
        {"pageDown", 121},
        {"PAGEDOWN", 121},
        {"pagedown", 121},
        {"return", 36},
        {"enter", 76},
        {"delete", 51},
        {"backspace", 51},
        {"arrowup", 126},
        {"upArrow", 126},
        {"left", 123},
        {"function", 63},
        {"fn", std::nullopt},
        {"page_down", std::nullopt},
        {"capslock", 57},
        {"forwardDelete", 117},
        {"volumeUp", 72},
        {"mute", 74},
        {"tab", 48},
        {"space", 49},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyNameToKeycode(c.name), c.code);
    }
}

TEST(ControllerKeysTest, CharacterToKeycode) {
    using keyflags::nonCoalesced;
    using keyflags::shift;
    struct Case {
        const char* character;
        std::optional<CharacterKey> key;
    };
    // Unlike the name lookup, this one depends on letter case: "a" and "A" share code 0 and differ
    // in their flags. The rows without a key include "\r\n", which is two bytes but one grapheme.
    const Case cases[] = {
        {"a", CharacterKey{0, nonCoalesced}},
        {"A", CharacterKey{0, shift}},
        {"H", CharacterKey{4, shift}},
        {"!", CharacterKey{18, shift}},
        {"@", CharacterKey{19, shift}},
        {"6", CharacterKey{22, nonCoalesced}},
        {"5", CharacterKey{23, nonCoalesced}},
        {"?", CharacterKey{44, shift}},
        {"\"", CharacterKey{39, shift}},
        {"'", CharacterKey{39, nonCoalesced}},
        {"\\", CharacterKey{42, nonCoalesced}},
        {"|", CharacterKey{42, shift}},
        {" ", CharacterKey{49, nonCoalesced}},
        {"~", CharacterKey{50, shift}},
        {"`", CharacterKey{50, nonCoalesced}},
        {"\n", std::nullopt},
        {"\t", std::nullopt},
        {"\xC3\xA9", std::nullopt},
        {"\r\n", std::nullopt},
        {"\xF0\x9F\x98\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.character);
        EXPECT_EQ(characterToKeycode(c.character), c.key);
    }
}

TEST(ControllerKeysTest, KeyCodeForKey) {
    struct Case {
        const char* key;
        std::optional<ResolvedKey> resolved;
        const char* errorLine; // logged at error level, or nullptr
    };
    // "a" and "A" expect the same result because the resolver lower-cases single characters. "fn"
    // fails in the name map and the accented letter in the character map, yet both end in the same
    // kind of message; empty input has its own.
    const Case cases[] = {
        {"a", ResolvedKey{0, keyflags::nonCoalesced, false}, nullptr},
        {"A", ResolvedKey{0, keyflags::nonCoalesced, false}, nullptr},
        {"?", ResolvedKey{44, keyflags::shift, false}, nullptr},
        {"!", ResolvedKey{18, keyflags::shift, false}, nullptr},
        {"Enter", ResolvedKey{76, 0, true}, nullptr},
        {"ArrowUp", ResolvedKey{126, 0, true}, nullptr},
        {"Tab", ResolvedKey{48, 0, true}, nullptr},
        {"fn", std::nullopt, "unable to find key for: fn"},
        {"\xC3\xA9", std::nullopt, "unable to find key for: \xC3\xA9"},
        {"", std::nullopt, "input text is empty."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The capture must exist before the call it observes, and a new one for each row keeps one
        // row's errors out of the next comparison.
        ScopedLoggerCapture log;
        EXPECT_EQ(keyCodeForKey(c.key), c.resolved);
        // Only the error level is compared, since a key that is found logs a debug line.
        const auto errors = log.texts(LogLevel::error);
        if (c.errorLine)
            EXPECT_EQ(errors, std::vector<std::string>{c.errorLine});
        else
            EXPECT_TRUE(errors.empty());
    }
}

// Parsing changes "return" to "Enter", which lower-cases to "enter" and gives 76, while the name
// lookup asked directly gives 36. An edit to either table can therefore change which key a
// combination presses.
TEST(ControllerKeysTest, AliasesThenNamesResolveEnterToKeypadButReturnDirectlyToMain) {
    for (const char* name : {"return", "ent", "enter"}) {
        SCOPED_TRACE(name);
        const auto parts = parseKeyCombination(name);
        // This has to stop the test on failure, because parts[0] is read next.
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(keyCodeForKey(parts[0])->keyCode, 76);
    }
    EXPECT_EQ(keyNameToKeycode("return"), 36);
}

} // namespace
} // namespace kv::app
