#pragma once
// What the window registry asks of a toplevel window. GtkPlatformWindow is the real one; tests use
// fake/FakePlatformWindow. Main thread only.

namespace kv::app {

class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    // Shown (a closed window is hidden, not destroyed).
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    // Higher levels stand above lower ones: normal windows 0, keep-above windows 1.
    virtual int level() const = 0;
    virtual void deminiaturize() = 0;
    // Shows the window, raises it and gives it the keyboard focus.
    virtual void makeKeyAndOrderFront() = 0;
};

} // namespace kv::app
