#pragma once
// The keyboard shortcuts of one window, acting on that window's selected tab: Control-F shows or
// hides the find bar, Control-R reloads from the origin, Escape hides the find bar. Only key presses
// of its own window reach it, so with two windows each acts on its own; Escape is taken only while
// the find bar shows, otherwise the page gets it. Letters are matched by the key's position
// (ShortcutKey.h), so the shortcuts work under any keyboard layout. Main thread only.

#include <memory>

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkEventKey GdkEventKey;

namespace kv::app {

class Browser;

class ShortcutsMonitor {
public:
    ShortcutsMonitor(GtkWindow* window, std::weak_ptr<Browser> browser);
    ~ShortcutsMonitor();
    ShortcutsMonitor(const ShortcutsMonitor&) = delete;
    ShortcutsMonitor& operator=(const ShortcutsMonitor&) = delete;

    // Installs the handler; a second call leaves exactly one.
    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return handler_ != 0; }

    // Whether the key press was a shortcut (and so goes no further); keyval as shortcutKeyval gives it.
    bool handleKeyDown(unsigned keyval, unsigned modifiers);

private:
    GtkWindow* window_; // not owned: the window owns its monitor's lifetime
    std::weak_ptr<Browser> browser_;
    unsigned long handler_ = 0;
};

} // namespace kv::app
