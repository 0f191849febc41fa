/*
 * Checks the order of key events that pressChord sends, including when it is cancelled or a key
 * press fails, and the mapping from key codes and flags to keysyms. A FakeInputSink takes the
 * place of a real sink: it lists its events as text, runs a callback as events are posted and can
 * be told to fail a chosen one. Each chord case builds a new sink, so no events carry over from
 * the case before.
 */
#include "platform/input/KeyChord.h"

#include "platform/input/MacKeyTable.h"
#include "platform/input/fake/FakeInputSink.h"

#include <gtest/gtest.h>

using namespace kv::platform;

namespace {

struct ChordCase {
    const char* name;
    // Goes through keysymForMacKeyCode first, so a row covers the table and the chord together:
    // code 9 becomes v and the command flag becomes Control_L.
    uint16_t macKey;
    // nonCoalesced matches none of the modifiers, so a row carrying only that bit expects the bare
    // key.
    uint64_t flags;
    std::vector<std::string> events;
};

TEST(KeyChord, PressesModifiersInOrderAndReleasesThemInReverse) {
    const ChordCase cases[] = {
        {"plain key", 0, macflags::nonCoalesced, {"down a", "up a"}},
        {"command is control", 9, macflags::command, {"down Control_L", "down v", "up v", "up Control_L"}},
        {"command and control press control once",
         9,
         macflags::command | macflags::control,
         {"down Control_L", "down v", "up v", "up Control_L"}},
        {"all four on tab",
         48,
         macflags::command | macflags::control | macflags::option | macflags::shift | macflags::nonCoalesced,
         {"down Control_L", "down Alt_L", "down Shift_L", "down Tab", "up Tab", "up Shift_L", "up Alt_L",
          "up Control_L"}},
        {"shift select up", 126, macflags::shift, {"down Shift_L", "down Up", "up Up", "up Shift_L"}},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        auto key = keysymForMacKeyCode(c.macKey);
        // Stops the test here when the code has no keysym, since the next line dereferences key.
        ASSERT_TRUE(key) << c.name;
        ASSERT_TRUE(pressChord(sink, KeyChord{*key, modifierKeysyms(c.flags)})) << c.name;
        EXPECT_EQ(sink.eventTexts(), c.events) << c.name;
    }
}

TEST(KeyChord, CancellationBeforeEachKeyStillReleasesWhatWentDown) {
    // The token is cancelled after the n-th event; whatever went down must come up, in reverse order.
    struct Case {
        // Counts posted events from 1; 0 cancels before the chord starts, so nothing goes down.
        size_t cancelAfter;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {0, {}},
        {1, {"down Control_L", "up Control_L"}},
        {2, {"down Control_L", "down Shift_L", "up Shift_L", "up Control_L"}},
        {3, {"down Control_L", "down Shift_L", "down d", "up d", "up Shift_L", "up Control_L"}},
    };
    for (const auto& c : cases) {
        FakeInputSink sink;
        CancellationSource source;
        if (c.cancelAfter == 0)
            source.cancel();
        sink.setOnEvent([&](size_t count) {
            if (count == c.cancelAfter)
                source.cancel();
        });
        auto result = pressChord(sink, KeyChord{'d', {keysym::Control_L, keysym::Shift_L}}, source.token());
        EXPECT_EQ(sink.eventTexts(), c.events) << "cancel after " << c.cancelAfter;
        // The chord has three downs, and the token is read before each one. Cancelling after the
        // third comes too late to stop anything: only releases remain, so the call succeeds.
        if (c.cancelAfter < 3) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().error, InputError::cancelled);
        } else {
            EXPECT_TRUE(result);
        }
    }
}

TEST(KeyChord, AFailingKeyDownStillReleasesTheModifiers) {
    FakeInputSink sink;
    // Counted from zero: Control_L is 0, Shift_L is 1 and d is 2. The failed press is absent from
    // the expected events, and so is an up for it.
    sink.failEvent(2, InputError::unknownKey); // the key itself
    auto result = pressChord(sink, KeyChord{'d', {keysym::Control_L, keysym::Shift_L}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error, InputError::unknownKey);
    EXPECT_EQ(sink.eventTexts(),
              (std::vector<std::string>{"down Control_L", "down Shift_L", "up Shift_L", "up Control_L"}));
}

TEST(MacKeyTable, KeysThatAreEasyToGetWrong) {
    struct Case {
        uint16_t code;
        std::optional<Keysym> keysym;
    };
    const Case cases[] = {
        {51, keysym::BackSpace}, // labelled delete, erases backwards
        {117, keysym::Delete},   // forward delete
        {76, keysym::KP_Enter},  // "enter" is the keypad key
        {36, keysym::Return},
        {55, keysym::Control_L}, // command
        {58, keysym::Alt_L},     // option
        {59, keysym::Control_L},
        {63, std::nullopt}, // function: no X counterpart
        {72, keysym::XF86AudioRaiseVolume},
        {74, keysym::XF86AudioMute},
        {0, Keysym('a')},
        {22, Keysym('6')},
        {23, Keysym('5')},
        {50, Keysym('`')},
        {99, keysym::F1 + 2},  // F3
        {118, keysym::F1 + 3}, // F4
        {122, keysym::F1},
        {71, keysym::Clear},
        {10, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keysymForMacKeyCode(c.code), c.keysym) << "key code " << c.code;
}

TEST(MacKeyTable, CommandMappingIsConfigurable) {
    ModifierMapping superForCommand;
    superForCommand.command = keysym::Super_L;
    EXPECT_EQ(keysymForMacKeyCode(55, superForCommand), keysym::Super_L);
    // With command moved to Super_L the two flags no longer share a key, so both appear, command
    // first.
    EXPECT_EQ(modifierKeysyms(macflags::command | macflags::control, superForCommand),
              (std::vector<Keysym>{keysym::Super_L, keysym::Control_L}));
}

} // namespace
