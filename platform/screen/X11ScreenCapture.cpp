#include "platform/screen/X11ScreenCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace kv::platform {
namespace {
::Display* dpy(void* p) { return static_cast<::Display*>(p); }

struct XImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

int shiftOf(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }
} // namespace

std::string toString(CaptureError error) {
    switch (error) {
    case CaptureError::noDisplay:
        return "no X display is available";
    case CaptureError::captureFailed:
        return "the screen could not be captured";
    case CaptureError::emptyRegion:
        return "the region to capture is empty";
    }
    return "capture error";
}

X11ScreenCapture::X11ScreenCapture(void* display) : display_(display) {}
X11ScreenCapture::X11ScreenCapture(X11ScreenCapture&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}
X11ScreenCapture& X11ScreenCapture::operator=(X11ScreenCapture&& other) noexcept {
    std::swap(display_, other.display_);
    return *this;
}
X11ScreenCapture::~X11ScreenCapture() {
    if (display_)
        XCloseDisplay(dpy(display_));
}

std::expected<X11ScreenCapture, CaptureError> X11ScreenCapture::open() {
    ::Display* display = XOpenDisplay(nullptr);
    if (!display)
        return std::unexpected(CaptureError::noDisplay);
    return X11ScreenCapture(display);
}

Size X11ScreenCapture::screenSize() const {
    int screen = DefaultScreen(dpy(display_));
    return {double(DisplayWidth(dpy(display_), screen)), double(DisplayHeight(dpy(display_), screen))};
}

std::expected<Image, CaptureError> X11ScreenCapture::captureScreen() const {
    Size size = screenSize();
    return capture({0, 0, size.width, size.height});
}

std::expected<Image, CaptureError> X11ScreenCapture::capture(const Rect& region) const {
    Size size = screenSize();
    Rect clipped = region.standardized().intersection({0, 0, size.width, size.height});
    int x = int(clipped.minX()), y = int(clipped.minY());
    int w = int(clipped.width()), h = int(clipped.height());
    if (w <= 0 || h <= 0)
        return std::unexpected(CaptureError::emptyRegion);
    ::Display* display = dpy(display_);
    XImagePtr image(XGetImage(display, DefaultRootWindow(display), x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap));
    if (!image)
        return std::unexpected(CaptureError::captureFailed);
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    uint8_t* out = rgba.data();
    const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int row = 0; row < h; ++row) {
        const auto* line = reinterpret_cast<const uint32_t*>(image->data + size_t(row) * image->bytes_per_line);
        for (int col = 0; col < w; ++col) {
            unsigned long p = fast ? line[col] : XGetPixel(image.get(), col, row);
            *out++ = uint8_t((p & image->red_mask) >> rs);
            *out++ = uint8_t((p & image->green_mask) >> gs);
            *out++ = uint8_t((p & image->blue_mask) >> bs);
            *out++ = 255;
        }
    }
    return Image::fromRgba(w, h, std::move(rgba));
}

} // namespace kv::platform
