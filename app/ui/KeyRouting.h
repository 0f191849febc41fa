#pragma once
// Which keys of the expanding text field go to its owner before the text view acts on them.
//
//   Return with Shift, Alt, Super or Meta   onCommandCommit when given, its answer decides;
//                                           without it a line break is inserted
//   Return (plain or with Control), keypad Enter   onCommit
//   Tab (no modifier)                        onTab
//   Up, Down (no modifier)                   onMoveUp, onMoveDown
//   BackSpace (no modifier but Shift)        onDelete
//
// A handler that is absent or answers false lets the text view do what it does by default.

#include <functional>

namespace kv::app {

struct FieldKeyHandlers {
    std::function<bool()> onCommit;
    std::function<bool()> onCommandCommit;
    std::function<bool()> onTab;
    std::function<bool()> onMoveUp;
    std::function<bool()> onMoveDown;
    std::function<bool()> onDelete;
};

enum class FieldKey { returnKey, keypadEnter, tab, up, down, backspace, other };

struct FieldKeyPress {
    FieldKey key = FieldKey::other;
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool superOrMeta = false;
};

// From a GDK key value and modifier state.
FieldKeyPress classifyKey(unsigned keyval, unsigned state);

enum class KeyDecision {
    passOn,          // the text view's own behaviour
    handled,         // the owner took the key
    insertLineBreak, // the field inserts "\n" in place of the selection
};

// Calls at most one handler and says what happens to the key.
KeyDecision routeKey(const FieldKeyPress& press, const FieldKeyHandlers& handlers);

} // namespace kv::app
