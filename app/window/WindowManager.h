#pragma once
// The registry of the application's windows and the answer to "which window is the current one?".
// Every window ever registered stays, with its state, for the rest of the process: a closed window
// is only hidden and can be brought back.
//
// topmostWindow: among the registered windows that are visible and not minimised, the one of the
// highest level, registration order breaking ties. When none is, the highest-level registered window
// is de-minimised, shown and focused, and returned. None only while nothing is registered.
//
// Main thread only.

#include "app/window/PlatformWindow.h"
#include "app/window/WindowVariables.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv::app {

class WindowManager {
public:
    using Entry = std::pair<std::shared_ptr<PlatformWindow>, std::shared_ptr<WindowVariables>>;

    // freshVariables makes the state of no window that currentWindowVariables gives when there is
    // no current window; openWindow opens a new main window (set by the application).
    WindowManager(std::function<std::shared_ptr<WindowVariables>()> freshVariables,
                  std::function<void()> openWindow);
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // Files the window's state; registering a window again replaces its state in place.
    void registerWindow(std::shared_ptr<PlatformWindow> window, std::shared_ptr<WindowVariables> variables);
    // Every registered window with its state, in registration order.
    const std::vector<Entry>& windowToVariables() const { return entries_; }
    std::shared_ptr<WindowVariables> variablesFor(const PlatformWindow& window) const;

    // May show a hidden or minimised window (see above).
    std::shared_ptr<PlatformWindow> topmostWindow() const;
    // The state of topmostWindow, or a fresh one that belongs to no window and is never registered.
    std::shared_ptr<WindowVariables> currentWindowVariables() const;
    // Fronts the current window, or opens one when none is registered.
    void openMainWindow() const;
    // Closes every tab of every registered window, closed windows included (at sign-out: no agent
    // keeps running for a user who left).
    void closeEveryTab() const;

private:
    std::function<std::shared_ptr<WindowVariables>()> freshVariables_;
    std::function<void()> openWindow_;
    std::vector<Entry> entries_;
};

} // namespace kv::app
