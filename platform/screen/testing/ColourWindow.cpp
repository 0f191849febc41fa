/*
 * Shows a plain window over a connection of its own and waits until it is mapped. Moves and raises
 * end with a sync, so the server has handled the requests when the call returns.
 */
#include "platform/screen/testing/ColourWindow.h"

#include <X11/Xlib.h>

#include <stdexcept>

namespace kv::platform::testing {

ColourWindow::ColourWindow(int x, int y, int width, int height, unsigned long rgb) {
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        throw std::runtime_error("no X display");
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, unsigned(width),
                                  unsigned(height), 0, 0, rgb);
    // Selected before the map request, or the MapNotify awaited below might never be delivered.
    XSelectInput(display_, window_, StructureNotifyMask);
    XMapRaised(display_, window_);
    XEvent event;
    do
        XNextEvent(display_, &event);
    while (event.type != MapNotify);
    moveTo(x, y);
}

ColourWindow::~ColourWindow() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void ColourWindow::raise() {
    XRaiseWindow(display_, window_);
    XSync(display_, False);
}

void ColourWindow::moveTo(int x, int y) {
    XMoveWindow(display_, window_, x, y);
    raise();
}

} // namespace kv::platform::testing
