#pragma once
// The X11 facts the accessibility backend needs: the top-level windows in stacking order (top-most
// first) with their process ids, titles and screen frames, and window activation. Opens its own display
// connection; use it from one thread (the accessibility executor). Errors that only say a window vanished
// while it was read are dropped during its own calls; all others reach the process's X error handler.

#include "platform/core/Geometry.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

// What a toplevel is for, from its _NET_WM_WINDOW_TYPE (the first type named there that we know).
// Without one, a window transient for another is a dialog and any other a normal window; a window
// that bypasses the window manager (override-redirect: tooltips, menus, drag images) is a popup.
enum class X11WindowType {
    normal,
    dialog,
    utility,
    toolbar,
    menu,
    splash,
    dock,
    desktop,
    tooltip,
    notification,
    popup,
};

// "normal", "dialog", ... for logs and tests.
const char* toString(X11WindowType type);

struct X11Toplevel {
    unsigned long window = 0; // the client window
    pid_t pid = 0;            // from _NET_WM_PID; 0 when unknown
    std::string title;
    Rect frame; // the client area in root coordinates
    X11WindowType type = X11WindowType::normal;
    unsigned long transientFor = 0; // WM_TRANSIENT_FOR; 0 when none
};

class X11WindowStack {
public:
    X11WindowStack();
    ~X11WindowStack();
    X11WindowStack(const X11WindowStack&) = delete;
    X11WindowStack& operator=(const X11WindowStack&) = delete;

    bool connected() const;
    // Mapped client windows, top-most first (_NET_CLIENT_LIST_STACKING, else the root's children).
    std::vector<X11Toplevel> toplevels();
    // The client window of pid with this title (any of pid's windows when title is empty or unmatched,
    // if it has only one).
    std::optional<X11Toplevel> find(pid_t pid, const std::string& title);
    // Whether a mapped window that bypasses the window manager (an open menu, a tooltip) covers p; only
    // pid's, when the window names its process. Window managers leave these out of their stacking list.
    bool hasPopupAt(pid_t pid, Point p);
    // Asks the window manager to activate the window (_NET_ACTIVE_WINDOW); without one, raises it and
    // gives it the input focus. False when there is no display.
    bool activate(unsigned long window);
    // The active client window (_NET_ACTIVE_WINDOW, else the focus window's client); 0 when none.
    unsigned long activeWindow();

    // Moves: after watch(window), movedWindows() names the window once it was moved, resized, unmapped,
    // reparented or destroyed, or its window-manager frame was (a ConfigureNotify, and the like, of the
    // window or an ancestor below the root). A window so named is no longer watched.
    // Starts watching and returns the window's client-area origin, read after the watch began (so no
    // move is missed between the two); absent when the window is gone.
    std::optional<Point> watch(unsigned long window);
    // The watched windows that moved since the last call. Makes one round trip first, so every
    // move the server made before the call is seen.
    std::vector<unsigned long> movedWindows();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kv::platform
