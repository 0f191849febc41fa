#pragma once
// A GTK toplevel as the window registry sees it. Keep-above windows rank one level higher than
// normal ones. Main thread only.

#include "app/window/PlatformWindow.h"

#include <gtkmm.h>

namespace kv::app {

class GtkPlatformWindow final : public PlatformWindow {
public:
    explicit GtkPlatformWindow(Gtk::Window& window);
    ~GtkPlatformWindow() override;

    bool isVisible() const override { return window_ && window_->get_visible(); }
    bool isMinimized() const override { return minimized_; }
    int level() const override { return keepAbove_ ? 1 : 0; }
    void deminiaturize() override;
    void makeKeyAndOrderFront() override;

    Gtk::Window* window() const { return window_; }
    // The window is going: the registry's entry stays, answering as a closed window.
    void detach() { window_ = nullptr; }

private:
    Gtk::Window* window_;
    bool minimized_ = false;
    bool keepAbove_ = false;
    sigc::connection state_;
};

} // namespace kv::app
