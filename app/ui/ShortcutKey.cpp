#include "app/ui/ShortcutKey.h"

#include <gdk/gdk.h>

#include <vector>

namespace kv::app {
namespace {

bool isAscii(unsigned keyval) {
    return keyval >= 0x20 && keyval <= 0x7e; // ASCII keysyms are their characters
}

} // namespace

unsigned shortcutKeyval(unsigned keyval, std::span<const KeySymbolAt> sameKey) {
    const unsigned lower = gdk_keyval_to_lower(keyval);
    // Only a key that types a character beyond ASCII is matched by its position.
    if (gdk_keyval_to_unicode(lower) < 0x80)
        return lower;
    const KeySymbolAt* latin = nullptr;
    for (const auto& symbol : sameKey)
        if (symbol.level == 0 && isAscii(gdk_keyval_to_lower(symbol.keyval)) &&
            (!latin || symbol.group < latin->group))
            latin = &symbol;
    return latin ? gdk_keyval_to_lower(latin->keyval) : lower;
}

unsigned shortcutKeyval(const GdkEventKey& event) {
    GdkDisplay* display = event.window ? gdk_window_get_display(event.window) : gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    GdkKeymapKey* keys = nullptr;
    guint* keyvals = nullptr;
    gint count = 0;
    std::vector<KeySymbolAt> sameKey;
    if (keymap &&
        gdk_keymap_get_entries_for_keycode(keymap, event.hardware_keycode, &keys, &keyvals, &count)) {
        for (gint i = 0; i < count; ++i)
            sameKey.push_back({keys[i].group, keys[i].level, keyvals[i]});
        g_free(keys);
        g_free(keyvals);
    }
    return shortcutKeyval(event.keyval, sameKey);
}

} // namespace kv::app
