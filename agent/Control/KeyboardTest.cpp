/*
 * Checks the character tables, the layout detection and the exact key events sent for presses and
 * shortcuts. The keyboard tests run against a FakeEnvironment, whose input device records events
 * as text such as "down Shift_L", so the order of presses and releases is compared as well as
 * their presence. The layout setting is shared by the whole process, so tests that change it set
 * it back to english. Most behaviour is listed in case tables, where the case name is printed when
 * a check fails.
 */
#include "agent/Control/Keyboard.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/element/testing/FakeEnvironment.h"
#include "llm/Log.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// The sizes also reveal duplicate characters, since a repeated key would overwrite its entry in
// the map and lower the count.
TEST(KeycodeTables, HoldTheListedEntries) {
    // 62 shared letters and digits plus 33 symbols of this layout: 95, the number of printable
    // ASCII characters.
    EXPECT_EQ(Keycode::englishKeyMapping().size(), 95u);
    // The same 62 shared entries plus 51 of this layout.
    EXPECT_EQ(Keycode::portugueseKeyMapping().size(), 113u);
    EXPECT_EQ(Keycode::fromChar("A", KeyboardType::english), (KeyMapping{0, KeyFlags::shift}));
    // shiftOption is the two bits together: 0x20000 | 0x80000 = 0xA0000.
    EXPECT_EQ(Keycode::fromChar("\u20AC", KeyboardType::portuguese), (KeyMapping{14, KeyFlags::shiftOption}));
    // Canonically equivalent spellings find the same entry.
    EXPECT_EQ(Keycode::fromChar("e\u0301", KeyboardType::portuguese), (KeyMapping{14, KeyFlags::option}));
    // Control characters have no entry in the table; Return and Tab are reached by name instead.
    EXPECT_FALSE(Keycode::fromChar("\n", KeyboardType::english));
}

// fromChar prints the layout name before it chooses a table, which fixes the order of the two log
// lines.
TEST(KeycodeTables, UnknownLayoutAnswersFromEnglishAfterSayingSo) {
    llm::ScopedLogCapture log;
    EXPECT_EQ(Keycode::fromChar("!", KeyboardType::unknown), (KeyMapping{18, KeyFlags::shift}));
    EXPECT_EQ(log.text(), "unknown\nUnknown keyboard type\n");
}

// Only the exact codes "pt" and "en" select a table. A regional code such as "pt-PT" gives
// unknown, and so does a missing language.
TEST(KeycodeTables, LayoutLanguages) {
    struct Case {
        std::optional<std::string> language;
        KeyboardType expected;
    } cases[] = {{"pt", KeyboardType::portuguese},
                 {"en", KeyboardType::english},
                 {"pt-PT", KeyboardType::unknown},
                 {"de", KeyboardType::unknown},
                 {std::nullopt, KeyboardType::unknown}};
    for (const auto& c : cases)
        EXPECT_EQ(keyboardTypeForLanguage(c.language), c.expected) << c.language.value_or("<none>");
}

TEST(KeycodeTables, DetectsTheDesktopLayout) {
    testing::FakeEnvironment devices;
    devices.layout = std::make_shared<platform::FixedKeyboardLayout>("pt");
    // The environment must point at the new layout object, because detection reads it from there.
    devices->keyboardLayout = devices.layout;
    Keycode::updateKeyboardType(*devices);
    EXPECT_EQ(Keycode::keyboardType(), KeyboardType::portuguese);
    // The setting outlives this test, so it goes back to its english default.
    Keycode::setKeyboardType(KeyboardType::english);
}

// Each case gives the key text, the switches and the layout, with the result, events and messages
// they must produce. The cases cover the three routes: a chord from the table, a named key, and a
// character typed by its symbol. With the default modifiers, command and control are both
// Control_L, so asking for both yields one press and one release. On the portuguese table, e acute
// carries option, yet no Alt_L appears, since only requested modifiers are held around a symbol.
// Failures must leave the event list empty.
TEST(PressKeyWithModifiers, PostsChordsThatReleaseEveryModifier) {
    struct Case {
        const char* name;
        std::string key;
        KeyModifiers modifiers;
        KeyboardType layout;
        OutcomeType result;
        Events events;
        std::vector<std::string> messages;
    } cases[] = {
        {"capital letter carries shift",
         "A",
         {},
         KeyboardType::english,
         OutcomeType::success,
         {"down Shift_L", "down a", "up a", "up Shift_L"},
         {"pressing keys: A"}},
        {"shift switch on a letter",
         "a",
         {.shift = true},
         KeyboardType::english,
         OutcomeType::success,
         {"down Shift_L", "down a", "up a", "up Shift_L"},
         {"pressing keys: a", "pressing shift"}},
        {"named keypad enter",
         "enter",
         {},
         KeyboardType::english,
         OutcomeType::success,
         {"down KP_Enter", "up KP_Enter"},
         {"pressing keys: enter"}},
        {"all switches on tab, command and control share one key",
         "tab",
         {.cmd = true, .ctrl = true, .option = true, .shift = true},
         KeyboardType::english,
         OutcomeType::success,
         {"down Control_L", "down Alt_L", "down Shift_L", "down Tab", "up Tab", "up Shift_L", "up Alt_L",
          "up Control_L"},
         {"pressing keys: tab", "pressing command", "pressing control", "pressing option", "pressing shift"}},
        {"names are case-sensitive",
         "Enter",
         {},
         KeyboardType::english,
         OutcomeType::failure,
         {},
         {"pressing keys: Enter", "Unable to press the key Enter."}},
        {"empty key text is looked up as a name",
         "",
         {.cmd = true},
         KeyboardType::english,
         OutcomeType::failure,
         {},
         {"pressing keys: ", "Unable to press the key ."}},
        {"e acute is not on the english table",
         "\u00E9",
         {},
         KeyboardType::english,
         OutcomeType::failure,
         {},
         {"pressing keys: \u00E9", "Unable to press character \u00E9."}},
        {"e acute on the portuguese table is typed by its symbol",
         "\u00E9",
         {},
         KeyboardType::portuguese,
         OutcomeType::success,
         {"type eacute"},
         {"pressing keys: \u00E9"}},
        {"the function key has no X key",
         "function",
         {},
         KeyboardType::english,
         OutcomeType::failure,
         {},
         {"pressing keys: function", "Unable to press the key function."}},
    };
    for (const auto& c : cases) {
        // A fresh environment for each case, so events and sleeps start from nothing.
        testing::FakeEnvironment devices;
        Keycode::setKeyboardType(c.layout);
        auto outcome = pressKeyWithModifiers(*devices, c.key, c.modifiers);
        // Restored right after the call, since the checks below no longer depend on the layout.
        Keycode::setKeyboardType(KeyboardType::english);
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(devices.input->eventTexts(), c.events) << c.name;
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
        // Only a press that was issued waits, and exactly once; failed lookups return before the
        // sleep.
        if (c.result == OutcomeType::success)
            EXPECT_EQ(devices.sleepsMs(), std::vector{60ms}) << c.name;
    }
}

// Cancellation is tested after the modifiers are collected, so "pressing command" still comes
// before "User disengaged." in the messages. Neither an event nor a sleep may follow.
TEST(PressKeyWithModifiers, CancelledBeforePostingSendsNothing) {
    testing::FakeEnvironment devices;
    devices.cancellation = true;
    auto outcome = pressKeyWithModifiers(*devices, "v", {.cmd = true});
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(outcome->messages(),
              (std::vector<std::string>{"pressing keys: v", "pressing command", "User disengaged."}));
    EXPECT_TRUE(devices.input->events().empty());
    EXPECT_TRUE(devices.clock->sleeps().empty());
}

TEST(PressKeyWithModifiers, AFailedKeyEventStillReleasesTheModifiers) {
    testing::FakeEnvironment devices;
    // Events count from 0: Control_L going down is event 0, so event 1 is the press of "c".
    devices.input->failEvent(1, platform::InputError::unknownKey); // the key itself
    pressKeyWithModifiers(*devices, "c", {.cmd = true});
    // The failed press leaves no text, and no release of "c" follows, but Control_L still comes
    // up.
    EXPECT_EQ(devices.input->eventTexts(), (Events{"down Control_L", "up Control_L"}));
}

// Runs each shortcut through a lambda without captures, which converts to the plain function
// pointer in Case and supplies any extra argument, such as the step count.
TEST(Shortcuts, PostTheirChords) {
    struct Case {
        const char* name;
        void (*run)(const AgentEnvironment&);
        Events events;
    } cases[] = {
        {"paste",
         [](const AgentEnvironment& environment) { pressCommandV(environment); },
         {"down Control_L", "down v", "up v", "up Control_L"}},
        {"window switcher",
         [](const AgentEnvironment& environment) { switchWindow(environment); },
         {"down Alt_L", "down Tab", "up Tab", "up Alt_L"}},
        {"select to line start",
         [](const AgentEnvironment& environment) { selectLeftUntilEOL(environment); },
         {"down Shift_L", "down Home", "up Home", "up Shift_L"}},
        {"select up",
         [](const AgentEnvironment& environment) { selectUp(environment); },
         {"down Shift_L", "down Up", "up Up", "up Shift_L"}},
        {"shift command d",
         [](const AgentEnvironment& environment) { shiftCmdD(environment); },
         {"down Control_L", "down Shift_L", "down d", "up d", "up Shift_L", "up Control_L"}},
        {"keypad enter",
         [](const AgentEnvironment& environment) { pressEnter(environment); },
         {"down KP_Enter", "up KP_Enter"}},
        {"delete erases backwards, twice",
         [](const AgentEnvironment& environment) { pressDelete(environment, 2); },
         {"down BackSpace", "up BackSpace", "down BackSpace", "up BackSpace"}},
        {"no presses for a count below one",
         [](const AgentEnvironment& environment) { pressTab(environment, 0); },
         {}},
        {"split press holds the modifier until the key comes up",
         [](const AgentEnvironment& environment) {
             // The two halves must stay paired, because the record of held modifiers lives longer
             // than this case's environment.
             postKeyDown(environment, Keycode::v, KeyFlags::command, true);
             // Passes no command flag, which shows that Control_L is released from the record and
             // not from the flags of the key-up.
             postKeyDown(environment, Keycode::v, KeyFlags::nonCoalesced, false);
         },
         {"down Control_L", "down v", "up v", "up Control_L"}},
    };
    for (const auto& c : cases) {
        testing::FakeEnvironment devices;
        c.run(*devices);
        // Compares the whole list, so an extra or reordered event fails as well as a missing one.
        EXPECT_EQ(devices.input->eventTexts(), c.events) << c.name;
    }
}

// The earlier text is there to show that pasting replaces it and does not put it back afterwards.
TEST(Shortcuts, TypeUsingPasteLeavesTheTextOnTheClipboard) {
    testing::FakeEnvironment devices;
    devices.clipboard->setText("before");
    typeUsingPaste(*devices, "hello");
    EXPECT_EQ(devices.clipboard->text().value_or(""), "hello");
    EXPECT_EQ(devices.input->eventTexts(), (Events{"down Control_L", "down v", "up v", "up Control_L"}));
}

} // namespace
} // namespace kv::agent
