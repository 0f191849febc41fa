#pragma once
// The key a keyboard shortcut is matched against. Shortcuts name Latin letters (Control-F), so under a
// layout that types other letters (Cyrillic, Greek, ...) they are matched by the key's position, as
// browsers do: a key whose symbol is not ASCII counts as the ASCII symbol that the same key gives in
// the first layout group that has one. A key that types ASCII keeps its own symbol (an AZERTY
// Control-A is the key marked A), and so do keys without a character (Escape, F5, ...).

#include <span>

typedef struct _GdkEventKey GdkEventKey;

namespace kv::app {

// One symbol a hardware key gives: in which layout group, at which shift level.
struct KeySymbolAt {
    int group = 0;
    int level = 0;
    unsigned keyval = 0;
};

// The lower-case symbol to match, from the pressed symbol and every symbol of the same key.
unsigned shortcutKeyval(unsigned keyval, std::span<const KeySymbolAt> sameKey);

// The same for a key press, through the display's keyboard map.
unsigned shortcutKeyval(const GdkEventKey& event);

} // namespace kv::app
