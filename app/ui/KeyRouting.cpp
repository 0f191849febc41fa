/*
 * Decides in two steps what a key press in the text field does. classifyKey() reduces GDK's key
 * value and modifier bits to a small struct, and routeKey() picks at most one handler from that
 * struct and turns its answer into a decision. Neither keeps any state, so the rules can be tested
 * without a widget.
 */
#include "app/ui/KeyRouting.h"

#include <gdk/gdk.h>

namespace kv::app {

namespace {

// The handler is tested before the call because calling an empty std::function throws. An absent
// handler and a false answer both give passOn.
KeyDecision ask(const std::function<bool()>& handler) {
    return handler && handler() ? KeyDecision::handled : KeyDecision::passOn;
}

} // namespace

FieldKeyPress classifyKey(unsigned keyval, unsigned state) {
    FieldKeyPress press;
    switch (keyval) {
    case GDK_KEY_Return:
        press.key = FieldKey::returnKey;
        break;
    case GDK_KEY_KP_Enter:
        press.key = FieldKey::keypadEnter;
        break;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
        press.key = FieldKey::tab;
        break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        press.key = FieldKey::up;
        break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        press.key = FieldKey::down;
        break;
    case GDK_KEY_BackSpace:
        press.key = FieldKey::backspace;
        break;
    // Shift-Tab arrives as ISO_Left_Tab on common layouts, so it lands here and is passed on.
    default:
        press.key = FieldKey::other;
        break;
    }
    // Only these masks are looked at, so Caps Lock, for example, doesn't count as a modifier.
    press.shift = state & GDK_SHIFT_MASK;
    press.control = state & GDK_CONTROL_MASK;
    press.alt = state & GDK_MOD1_MASK;
    press.superOrMeta = state & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD4_MASK);
    return press;
}

KeyDecision routeKey(const FieldKeyPress& press, const FieldKeyHandlers& handlers) {
    // Control is left out on purpose of the rule: Control-Return commits, while Control with Shift
    // takes the command path.
    const bool commandModifier = press.shift || press.alt || press.superOrMeta;
    const bool anyModifier = commandModifier || press.control;
    switch (press.key) {
    case FieldKey::returnKey:
        // The line break applies only when the handler is absent. One that answers false gives
        // passOn, and onCommit is not tried in its place.
        if (commandModifier)
            return handlers.onCommandCommit ? ask(handlers.onCommandCommit) : KeyDecision::insertLineBreak;
        return ask(handlers.onCommit);
    case FieldKey::keypadEnter:
        return ask(handlers.onCommit);
    case FieldKey::tab:
        return anyModifier ? KeyDecision::passOn : ask(handlers.onTab);
    case FieldKey::up:
        return anyModifier ? KeyDecision::passOn : ask(handlers.onMoveUp);
    case FieldKey::down:
        return anyModifier ? KeyDecision::passOn : ask(handlers.onMoveDown);
    case FieldKey::backspace:
        // Shift is not tested here, so Shift-BackSpace still reaches onDelete.
        return press.control || press.alt || press.superOrMeta ? KeyDecision::passOn : ask(handlers.onDelete);
    case FieldKey::other:
        return KeyDecision::passOn;
    }
    // Each enumerator returns inside the switch, so this is reached only by a value outside the
    // enumeration.
    return KeyDecision::passOn;
}

} // namespace kv::app
