#pragma once
// The main window of an application among its windows: the toplevel the user works in, never a
// window that only serves it (an always-on-top overlay or palette, a tooltip, a menu, a splash).
//
// A window qualifies when its X11 toplevel is a normal window or a dialog (by its EWMH window type,
// see X11WindowType); when no window of the application has a known toplevel (no X11 facts at all),
// every window qualifies. Among those that qualify:
//   1. the active one (the window that has the focus), if one is;
//   2. else the largest normal window that is transient for no other;
//   3. else the largest of them.
// Nothing qualifies: no main window.

#include "platform/accessibility/linux/X11WindowStack.h"

#include <cstddef>
#include <optional>
#include <span>

namespace kv::platform {

struct MainWindowCandidate {
    bool active = false;                 // the focused toplevel: the active state, or the X11 active window
    std::optional<X11Toplevel> toplevel; // its X11 window, when one is mapped for it
};

// The index of the main window among the candidates.
std::optional<std::size_t> chooseMainWindow(std::span<const MainWindowCandidate> candidates);

} // namespace kv::platform
