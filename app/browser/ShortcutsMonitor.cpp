/*
 * Hooks a window's key presses and turns a few of them into actions on the tab selected at that
 * moment. The true or false of handleKeyDown goes back to GTK as the signal's result, where true
 * ends the event's propagation.
 */
#include "app/browser/ShortcutsMonitor.h"

#include "app/browser/Browser.h"
#include "app/ui/ShortcutKey.h"

#include <gtk/gtk.h>

namespace kv::app {
namespace {

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer self) {
    return static_cast<ShortcutsMonitor*>(self)->handleKeyDown(shortcutKeyval(*event), event->state);
}

} // namespace

ShortcutsMonitor::ShortcutsMonitor(GtkWindow* window, std::weak_ptr<Browser> browser)
    : window_(window), browser_(std::move(browser)) {}

ShortcutsMonitor::~ShortcutsMonitor() {
    // The signal holds a bare pointer to this object, so it must be disconnected here, while the
    // window still exists.
    stopMonitoring();
}

void ShortcutsMonitor::startMonitoring() {
    stopMonitoring();
    handler_ = g_signal_connect(window_, "key-press-event", G_CALLBACK(onKeyPress), this);
}

void ShortcutsMonitor::stopMonitoring() {
    if (handler_ != 0)
        g_signal_handler_disconnect(window_, handler_);
    // Zero marks "not connected", which makes a repeated stop harmless.
    handler_ = 0;
}

bool ShortcutsMonitor::handleKeyDown(unsigned keyval, unsigned modifiers) {
    auto browser = browser_.lock();
    if (!browser)
        return false;
    const auto& tab = browser->selectedBrowserTabUnwrapped.get();
    if (!tab)
        return false;
    // With Caps Lock or Shift the key can arrive as F; lowering it lets one comparison serve both.
    const unsigned key = gdk_keyval_to_lower(keyval);
    const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
    if (control && key == GDK_KEY_f) {
        tab->searchVisible.set(!tab->searchVisible.get());
        return true;
    }
    if (control && key == GDK_KEY_r) {
        tab->webView().reloadFromOrigin();
        return true;
    }
    if (key == GDK_KEY_Escape && tab->searchVisible.get()) {
        tab->searchVisible.set(false);
        return true;
    }
    return false;
}

} // namespace kv::app
