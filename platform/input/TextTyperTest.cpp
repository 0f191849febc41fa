/*
 * Checks typing through keysyms, the paste fallback, and where a failure or a cancellation stops
 * the text, mostly from the fake sink's event log. Two more tests cover the language found for a
 * keyboard layout and the UTF-8 decoding that typing begins with.
 */
#include "platform/input/TextTyper.h"

#include "platform/clipboard/fake/FakeClipboard.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/input/fake/FakeInputSink.h"
#include "platform/input/linux/X11KeyboardLayout.h"

#include <gtest/gtest.h>

using namespace kv::platform;

namespace {

using Texts = std::vector<std::string>;

TEST(TextTyper, TypesEachCharacterThroughItsKeysym) {
    FakeInputSink sink;
    TextTyper typer(sink, nullptr);
    ASSERT_TRUE(typer.type("Hi! é€\n"));
    EXPECT_EQ(sink.eventTexts(), (Texts{"type H", "type i", "type exclam", "type space", "type eacute",
                                        "type EuroSign", "type Return"}));
    // One call to type is one run, however many characters it holds.
    EXPECT_EQ(sink.typingRunsEnded(), 1);
}

TEST(TextTyper, PastesWhatNoKeyCanTypeAndRestoresTheClipboard) {
    FakeInputSink sink;
    sink.setUntypable({keysymForCharacter(U'☃')});
    FakeClipboard clipboard;
    ASSERT_TRUE(clipboard.setText("previous"));
    TextTyper typer(sink, &clipboard);
    ASSERT_TRUE(typer.type("a☃b"));
    // The sink refuses the snowman without logging it, so only the paste chord shows between a and
    // b, its keys released in reverse order.
    EXPECT_EQ(sink.eventTexts(),
              (Texts{"type a", "down Control_L", "down v", "up v", "up Control_L", "type b"}));
    EXPECT_EQ(clipboard.text().value_or(""), "previous");
}

TEST(TextTyper, FailureNamesTheCharacterThatCannotBeEntered) {
    struct Case {
        const char* name;
        PasteFallback fallback;
        bool withClipboard;
    };
    // Either condition alone rules out the paste: a null clipboard although pasting is allowed, or
    // a usable clipboard with pasting turned off.
    const Case cases[] = {
        {"no clipboard", PasteFallback::allowed, false},
        {"paste not allowed", PasteFallback::never, true},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        sink.setUntypable({keysymForCharacter(U'ç')});
        FakeClipboard clipboard;
        TypingOptions options;
        options.pasteFallback = c.fallback;
        TextTyper typer(sink, c.withClipboard ? &clipboard : nullptr, options);
        auto result = typer.type("aça");
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().error, InputError::cannotType) << c.name;
        EXPECT_EQ(result.error().detail, "ç (U+00E7)") << c.name;
        EXPECT_EQ(sink.eventTexts(), (Texts{"type a"})) << c.name; // nothing after the failing character
    }
}

TEST(TextTyper, CancellationStopsBeforeTheNextCharacter) {
    FakeInputSink sink;
    CancellationSource source;
    // The token is cancelled once b is logged, and the check before c ends the typing.
    sink.setOnEvent([&](size_t n) {
        if (n == 2)
            source.cancel();
    });
    TextTyper typer(sink, nullptr);
    auto result = typer.type("abcdef", source.token());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, InputError::cancelled);
    EXPECT_EQ(sink.events().size(), 2u);
    // The run must be ended on the cancelled path too, or temporary key remaps would stay.
    EXPECT_EQ(sink.typingRunsEnded(), 1);
}

TEST(KeyboardLayout, LanguageOfTheActiveGroup) {
    struct Case {
        const char* symbols;
        int group;
        std::optional<std::string> language;
    };
    // The group counts from 0, but the number after a colon in the name counts from 1: group 1
    // selects "br(abnt2):2", which gives "pt". A layout without a known language, such as "xx",
    // gives none.
    const Case cases[] = {
        {"pc+us+inet(evdev)", 0, "en"},
        {"pc+pt+inet(evdev)", 0, "pt"},
        {"pc+us+br(abnt2):2+inet(evdev)", 1, "pt"},
        {"pc+us+de:2+inet(evdev)+group(alt_shift_toggle)", 1, "de"},
        {"pc+xx+inet(evdev)", 0, std::nullopt},
        {"", 0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(languageForLayout(layoutFromSymbolsName(c.symbols, c.group)), c.language) << c.symbols;
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    // The byte ff cannot start a sequence and becomes one replacement character; the cut-off e2 82
    // becomes two, one for each byte. The literal is split because the hex escape would otherwise
    // take in the b.
    EXPECT_EQ(decodeUtf8("a\xc3\xa9\xff"
                         "b\xe2\x82"),
              (std::vector<char32_t>{U'a', U'é', 0xfffd, U'b', 0xfffd, 0xfffd}));
}

} // namespace
