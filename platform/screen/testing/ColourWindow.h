#pragma once
// A plain top-level X window of one colour on its own connection, for desktop tests that lay
// another program's window over one they watch.

#include "platform/screen/ScreenCapture.h"

struct _XDisplay;

namespace kv::platform::testing {

class ColourWindow {
public:
    // rgb: 0xRRGGBB. Returns once the window is mapped and raised.
    ColourWindow(int x, int y, int width, int height, unsigned long rgb);
    ~ColourWindow();
    ColourWindow(const ColourWindow&) = delete;
    ColourWindow& operator=(const ColourWindow&) = delete;

    WindowId id() const { return window_; }
    void raise();
    // Asks for the place again: the window manager may have placed the window after its map.
    void moveTo(int x, int y);

private:
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
};

} // namespace kv::platform::testing
