/*
 * Turns key codes with modifier flags, single characters and key names into key events on the
 * environment's input device, and offers shortcuts and clipboard pasting on top. The usual path is
 * chordFor, which resolves a code and flags to a chord, then post, which presses and releases it
 * in one go. Characters that need Option skip the chord and are typed as symbols, while
 * postKeyDown sends half a press and remembers its modifiers in a process-wide table until the
 * matching key-up. With no input device, or no X key for a code, the posting helpers do nothing.
 */
#include "agent/Control/Keyboard.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/input/Keysym.h"
#include "platform/input/MacKeyTable.h"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using platform::Keysym;

// Takes the optional straight from chordFor, so an unmapped key code ends here without an event.
// The result of pressChord is dropped, so callers cannot learn from this function whether the
// press went through.
void post(const AgentEnvironment& environment, const std::optional<platform::KeyChord>& chord) {
    auto input = environment.input;
    if (!input || !chord)
        return;
    (void)platform::pressChord(*input, *chord);
}

// Modifiers held by postKeyDown until the key-up of the same key code.
struct HeldByKey {
    // Guards the map, which is shared by callers on different threads.
    std::mutex mutex;
    // Keyed by key code, not by environment; each list is in press order, so that the release can
    // run backwards.
    std::map<uint16_t, std::vector<Keysym>> modifiers;
};
// One table for the whole process, created on first use, because a key-down and its key-up arrive
// as separate calls with nothing else to connect them.
HeldByKey& heldByKey() {
    static HeldByKey held;
    return held;
}

// A character whose table entry needs Option is a symbol of a non-US key: on X it is typed by its own
// symbol (Alt with the US key would not give it), with the requested modifiers held around it.
void typeCharacterWithModifiers(const AgentEnvironment& environment, std::string_view character,
                                uint64_t extraFlags) {
    const AgentEnvironment& services = environment;
    if (!services.input)
        return;
    // Decoded before anything is pressed, so text without a code point returns with no modifier
    // touched.
    auto codePoints = platform::decodeUtf8(character);
    if (codePoints.empty())
        return;
    // Holds the modifiers for the rest of the scope. Leaving early after a failed press, or
    // normally at the end, ends the hold through the destructor.
    platform::HeldKeys held(*services.input);
    for (Keysym modifier : platform::modifierKeysyms(extraFlags, services.modifiers)) {
        if (!held.press(modifier, {}))
            return;
    }
    (void)services.input->typeSymbol(platform::keysymForCharacter(codePoints.front()));
    // Runs while the modifiers are still held, since held is destroyed only when the function
    // returns.
    services.input->endTyping();
}

} // namespace

// Both lookups use the environment's modifier setup, so a configured Command key shows up in the
// chord.
std::optional<platform::KeyChord> chordFor(const AgentEnvironment& environment, uint16_t key,
                                           uint64_t flags) {
    const AgentEnvironment& services = environment;
    auto sym = platform::keysymForMacKeyCode(key, services.modifiers);
    if (!sym)
        return std::nullopt;
    // nonCoalesced is an event flag and not a modifier, so it is masked out first: 0x20100 (shift
    // with nonCoalesced) becomes 0x20000, which leaves just shift.
    return platform::KeyChord{*sym,
                              platform::modifierKeysyms(flags & ~KeyFlags::nonCoalesced, services.modifiers)};
}

// Resolves the key first, then collects the modifiers, checks for cancellation and only then
// posts. A key that cannot be resolved therefore fails without any event or sleep.
std::shared_ptr<OutcomeV2> pressKeyWithModifiers(const AgentEnvironment& environment, std::string_view keyStr,
                                                 KeyModifiers modifiers) {
    const std::string key(keyStr);
    // Starts as failure, so the early returns below only need to add their message.
    auto outcome = OutcomeV2::make(OutcomeType::failure, {"pressing keys: " + key});
    uint16_t code = 0;
    uint64_t flags = KeyFlags::nonCoalesced;
    bool typedBySymbol = false;
    // Counts code points, not bytes: an accented letter of two bytes still goes to the layout
    // table, while empty text has none and is looked up as a name.
    if (platform::decodeUtf8(key).size() == 1) {
        auto mapping = Keycode::fromChar(key, Keycode::keyboardType());
        if (!mapping) {
            outcome->addMessage("Unable to press character " + key + ".");
            return outcome;
        }
        code = mapping->keyCode;
        flags = mapping->flags;
        // Only the table's Option bit decides this. An Option requested by the caller is kept in
        // extra and does not switch a plain letter to symbol typing.
        typedBySymbol = (mapping->flags & KeyFlags::option) != 0;
    } else {
        auto named = keyCode(key);
        // The function key has no X counterpart: reported, not silently skipped.
        if (!named || !platform::keysymForMacKeyCode(*named)) {
            outcome->addMessage("Unable to press the key " + key + ".");
            return outcome;
        }
        code = *named;
    }
    // Kept apart from the table's flags because symbol typing must hold just the requested
    // modifiers, while the chord path needs both sets.
    uint64_t extra = 0;
    if (modifiers.cmd) {
        outcome->addMessage("pressing command");
        extra |= KeyFlags::command;
    }
    if (modifiers.ctrl) {
        outcome->addMessage("pressing control");
        extra |= KeyFlags::control;
    }
    if (modifiers.option) {
        outcome->addMessage("pressing option");
        extra |= KeyFlags::option;
    }
    if (modifiers.shift) {
        outcome->addMessage("pressing shift");
        extra |= KeyFlags::shift;
    }
    // The last point at which a cancelled run can stop the press; the messages gathered so far
    // stay in the outcome.
    if (environment.runToken().isCancelled()) {
        outcome->addMessage("User disengaged.");
        outcome->setResult(OutcomeType::canceled);
        return outcome;
    }
    if (typedBySymbol)
        typeCharacterWithModifiers(environment, key, extra);
    else
        post(environment, chordFor(environment, code, flags | extra));
    environment.clock->sleep(60ms);
    // Reports that the press was issued; the outcome of the posting itself is not consulted.
    outcome->setResult(OutcomeType::success);
    return outcome;
}

void tapKey(const AgentEnvironment& environment, uint16_t key, uint64_t flags) {
    post(environment, chordFor(environment, key, flags));
}

void tapKey(const AgentEnvironment& environment, uint16_t key, uint64_t downFlags, uint64_t /*upFlags*/) {
    post(environment, chordFor(environment, key, downFlags));
}

// A key-up ignores its flags and releases what the key-down recorded, so the two calls may pass
// different flags but must pass the same key code.
void postKeyDown(const AgentEnvironment& environment, uint16_t key, uint64_t flags, bool keyDown) {
    const AgentEnvironment& services = environment;
    auto sym = platform::keysymForMacKeyCode(key, services.modifiers);
    if (!services.input || !sym)
        return;
    auto& held = heldByKey();
    // Held across the input calls too, so that the events of two threads do not interleave and the
    // table matches what was sent.
    std::lock_guard lock(held.mutex);
    if (keyDown) {
        std::vector<Keysym> pressed;
        for (Keysym modifier :
             platform::modifierKeysyms(flags & ~KeyFlags::nonCoalesced, services.modifiers)) {
            // Only modifiers that really went down are recorded; one that failed gets no key-up
            // later.
            if (services.input->keyDown(modifier))
                pressed.push_back(modifier);
        }
        (void)services.input->keyDown(*sym);
        // Appended, not assigned: a second key-down before the key-up keeps the modifiers of the
        // first, and one key-up then releases them all.
        auto& list = held.modifiers[key];
        list.insert(list.end(), pressed.begin(), pressed.end());
        return;
    }
    (void)services.input->keyUp(*sym);
    auto it = held.modifiers.find(key);
    // A key-up without a recorded key-down sends just the key's own release.
    if (it == held.modifiers.end())
        return;
    // Last pressed, first released, and after the key itself, so the key comes up while its
    // modifiers are still down.
    for (auto m = it->second.rbegin(); m != it->second.rend(); ++m)
        (void)services.input->keyUp(*m);
    held.modifiers.erase(it);
}

void copyStringToClipboard(const AgentEnvironment& environment, const std::string& text) {
    if (auto clipboard = environment.clipboard) {
        clipboard->clear();
        (void)clipboard->setText(text);
    }
}

void clearPasteBoard(const AgentEnvironment& environment) {
    if (auto clipboard = environment.clipboard)
        clipboard->clear();
}

void typeUsingPaste(const AgentEnvironment& environment, const std::string& text) {
    // The text must be on the clipboard before the shortcut is sent, or the target would paste the
    // earlier content.
    copyStringToClipboard(environment, text);
    pressCommandV(environment);
}

void pressEnter(const AgentEnvironment& environment) {
    // Code 76 is the keypad key; the main Return key is code 36.
    tapKey(environment, Keycode::enter, KeyFlags::nonCoalesced, KeyFlags::nonCoalesced);
}

void switchWindow(const AgentEnvironment& environment) {
    // The window switcher of X window managers is Alt+Tab, whatever Command maps to.
    const AgentEnvironment& services = environment;
    // Builds the chord directly, without chordFor, because both keys are already known as keysyms.
    post(environment, platform::KeyChord{platform::keysym::Tab, {services.modifiers.option}});
}

void pressCommandV(const AgentEnvironment& environment) {
    tapKey(environment, Keycode::v, KeyFlags::command, KeyFlags::nonCoalesced);
}
void pressCommandAnd(const AgentEnvironment& environment, uint16_t key) {
    tapKey(environment, key, KeyFlags::command, KeyFlags::nonCoalesced);
}
void selectUp(const AgentEnvironment& environment) {
    tapKey(environment, Keycode::upArrow, KeyFlags::shift, KeyFlags::shift);
}

void selectLeftUntilEOL(const AgentEnvironment& environment) {
    // Selecting to the start of the line is Shift+Home on X.
    const AgentEnvironment& services = environment;
    post(environment, platform::KeyChord{platform::keysym::Home, {services.modifiers.shift}});
}

void shiftCmdD(const AgentEnvironment& environment) {
    tapKey(environment, Keycode::d, KeyFlags::command | KeyFlags::shift, KeyFlags::nonCoalesced);
}
void pressDelete(const AgentEnvironment& environment, int steps) {
    // Code 51 erases backwards; forwardDelete is a separate code, 117.
    repeatKey(environment, Keycode::delete_, steps, KeyFlags::nonCoalesced);
}
void selectLeft(const AgentEnvironment& environment, int steps) {
    repeatKey(environment, Keycode::leftArrow, steps, KeyFlags::shift);
}
void pressTab(const AgentEnvironment& environment, int steps) {
    repeatKey(environment, Keycode::tab, steps, KeyFlags::nonCoalesced);
}

void repeatKey(const AgentEnvironment& environment, uint16_t key, int steps, uint64_t flags) {
    // There is no pause and no cancellation check between presses, so a large count runs to its
    // end.
    for (int i = 0; i < steps; ++i)
        tapKey(environment, key, flags, KeyFlags::nonCoalesced);
}

} // namespace kv::agent
