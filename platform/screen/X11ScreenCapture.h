#pragma once
// Captures the X11 screen into an Image.

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <expected>
#include <string>

namespace kv::platform {

enum class CaptureError { noDisplay, captureFailed, emptyRegion };
std::string toString(CaptureError error);

class X11ScreenCapture {
public:
    // Opens the display named by $DISPLAY.
    static std::expected<X11ScreenCapture, CaptureError> open();
    X11ScreenCapture(X11ScreenCapture&&) noexcept;
    X11ScreenCapture& operator=(X11ScreenCapture&&) noexcept;
    ~X11ScreenCapture();

    Size screenSize() const;
    // The region in root-window pixels, clipped to the screen.
    std::expected<Image, CaptureError> capture(const Rect& region) const;
    std::expected<Image, CaptureError> captureScreen() const;

private:
    explicit X11ScreenCapture(void* display);
    void* display_ = nullptr;
};

} // namespace kv::platform
