/*
 * Tracks a GTK window's minimized and keep-above state from its state events, since those answers
 * are read from cached flags.
 */
#include "app/shell/GtkPlatformWindow.h"

namespace kv::app {

GtkPlatformWindow::GtkPlatformWindow(Gtk::Window& window) : window_(&window) {
    state_ = window.signal_window_state_event().connect([this](GdkEventWindowState* event) {
        minimized_ = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
        keepAbove_ = event->new_window_state & GDK_WINDOW_STATE_ABOVE;
        return false;
    });
}

GtkPlatformWindow::~GtkPlatformWindow() {
    // The handler captures this, and the window may outlive this object.
    state_.disconnect();
}

void GtkPlatformWindow::deminiaturize() {
    if (window_)
        window_->deiconify();
    // Set at once, without waiting for the window manager's event.
    minimized_ = false;
}

void GtkPlatformWindow::makeKeyAndOrderFront() {
    if (window_)
        window_->present();
}

} // namespace kv::app
