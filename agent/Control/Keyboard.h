#pragma once
// Key presses on the desktop: one key with modifier flags, characters of the layout tables, named
// keys, fixed shortcuts and pasting. On X, modifier flags are real modifier keys: a press holds them
// around the key and always releases them again, last pressed first, so no modifier stays down.

#include "agent/Control/Keycode.h"
#include "agent/Core/OutcomeV2.h"
#include "platform/input/KeyChord.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::agent {

struct AgentEnvironment;

// The modifier keys held around one key press.
struct KeyModifiers {
    bool cmd = false;
    bool ctrl = false;
    bool option = false;
    bool shift = false;
};

// One key press with modifiers: a one-character key through the layout table, any other text as a key
// name. Checks the shared agent's cancellation before posting; sleeps 60 ms after.
std::shared_ptr<OutcomeV2> pressKeyWithModifiers(const AgentEnvironment& environment, std::string_view keyStr,
                                                 KeyModifiers modifiers = {});

// Key down with the flags' modifiers held, key up, modifiers released. No pause, no result.
void tapKey(const AgentEnvironment& environment, uint16_t key, uint64_t flags);
// Same; the up flags cannot keep a modifier held on X (every modifier pressed is released).
void tapKey(const AgentEnvironment& environment, uint16_t key, uint64_t downFlags, uint64_t upFlags);
// One half of a press. A key-down holds the flags' modifiers until the key-up of the same key code.
void postKeyDown(const AgentEnvironment& environment, uint16_t key, uint64_t flags, bool keyDown);

// Puts the text on the clipboard (where it stays) and presses Command-V.
void typeUsingPaste(const AgentEnvironment& environment, const std::string& text);
void copyStringToClipboard(const AgentEnvironment& environment, const std::string& text);
void clearPasteBoard(const AgentEnvironment& environment);

void pressEnter(const AgentEnvironment& environment);    // keypad Enter
void switchWindow(const AgentEnvironment& environment);  // the window switcher: Alt+Tab on X
void pressCommandV(const AgentEnvironment& environment); // paste
void pressCommandAnd(const AgentEnvironment& environment, uint16_t key);
void selectUp(const AgentEnvironment& environment);           // Shift+Up
void selectLeftUntilEOL(const AgentEnvironment& environment); // Shift+Home on X
void shiftCmdD(const AgentEnvironment& environment);
void pressDelete(const AgentEnvironment& environment, int steps); // backwards delete
void selectLeft(const AgentEnvironment& environment, int steps);
void pressTab(const AgentEnvironment& environment, int steps);
// Presses the key `steps` times back to back; nothing for steps below 1.
void repeatKey(const AgentEnvironment& environment, uint16_t key, int steps, uint64_t flags);

// The X key chord for a key code and flags (Command as configured, Control by default); absent for a
// key code without an X key.
std::optional<platform::KeyChord> chordFor(const AgentEnvironment& environment, uint16_t key, uint64_t flags);

} // namespace kv::agent
