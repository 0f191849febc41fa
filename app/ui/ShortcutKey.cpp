/*
 * Turns a pressed key into the lower-case symbol that shortcuts compare with. The event overload
 * collects all symbols of the hardware key from the display's keymap and hands them to the
 * overload that chooses among them. When the keymap gives nothing, it passes an empty list, and
 * the pressed symbol is kept in lower case.
 */
#include "app/ui/ShortcutKey.h"

#include <gdk/gdk.h>

#include <memory>
#include <vector>

namespace kv::app {
namespace {

bool isAscii(unsigned keyval) {
    return keyval >= 0x20 && keyval <= 0x7e; // ASCII keysyms are their characters
}

// Only a key that types a character beyond ASCII is matched by its position.
bool typesBeyondAscii(unsigned lower) {
    // GDK gives 0 for a symbol without a character, such as F5, so those keys stay below 0x80.
    return gdk_keyval_to_unicode(lower) >= 0x80;
}

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

} // namespace

unsigned shortcutKeyval(unsigned keyval, std::span<const KeySymbolAt> sameKey) {
    const unsigned lower = gdk_keyval_to_lower(keyval);
    if (!typesBeyondAscii(lower))
        return lower;
    const KeySymbolAt* latin = nullptr;
    // Only unshifted symbols count, and the lowest group wins whatever the list order: Cyrillic a
    // in group 0 with f in group 1 gives f.
    for (const auto& symbol : sameKey)
        if (symbol.level == 0 && isAscii(gdk_keyval_to_lower(symbol.keyval)) &&
            (!latin || symbol.group < latin->group))
            latin = &symbol;
    return latin ? gdk_keyval_to_lower(latin->keyval) : lower;
}

unsigned shortcutKeyval(const GdkEventKey& event) {
    // Keys that need no position match return before the keymap is queried.
    if (!typesBeyondAscii(gdk_keyval_to_lower(event.keyval)))
        return gdk_keyval_to_lower(event.keyval);
    GdkDisplay* display = event.window ? gdk_window_get_display(event.window) : gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    if (!keymap ||
        !gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &keys, &keyvals, &count))
        return shortcutKeyval(event.keyval, {});
    // GDK leaves both arrays to the caller to free with g_free; owning them before the vector
    // grows frees them even if that throws.
    const std::unique_ptr<GdkKeymapKey, GFree> ownedKeys(keys);
    const std::unique_ptr<guint, GFree> ownedKeyvals(keyvals);
    std::vector<KeySymbolAt> sameKey;
    // The arrays run in parallel: keyvals[i] is the symbol at the group and level of keys[i].
    for (gint i = 0; i < count; ++i)
        sameKey.push_back({keys[i].group, keys[i].level, keyvals[i]});
    return shortcutKeyval(event.keyval, sameKey);
}

} // namespace kv::app
