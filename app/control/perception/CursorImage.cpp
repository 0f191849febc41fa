/*
 * Reads the X server's current cursor as straight RGBA pixels and composites such an image onto a
 * picture. The reader returns the image with its hot spot and the pointer in root coordinates,
 * while the painter takes the pointer in the picture's own coordinates, so a caller has to convert
 * between the two. Neither half keeps state. Failure shows in the result: no value from the
 * reader, the unchanged picture from the painter.
 */
#include "app/control/perception/CursorImage.h"

#include "platform/core/CairoCanvas.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>

namespace kv::app {

namespace {

// Xlib hands out the cursor and its pixel array as one allocation, so a single XFree releases
// both; the pixels must be copied out before the owner goes.
struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

} // namespace

std::optional<CursorImage> readCursorImage() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::nullopt;
    Display* x = gdk_x11_display_get_xdisplay(display);
    int eventBase = 0, errorBase = 0;
    // The call demands both base variables, but nothing here listens for the extension's events or
    // errors.
    if (!XFixesQueryExtension(x, &eventBase, &errorBase))
        return std::nullopt;
    std::unique_ptr<XFixesCursorImage, XFreeDeleter> cursor(XFixesGetCursorImage(x));
    if (!cursor || cursor->width == 0 || cursor->height == 0)
        return std::nullopt;
    // Width and height are 16-bit and would multiply as int, so the cast comes first to keep a
    // large product from overflowing.
    std::vector<uint8_t> rgba(std::size_t(cursor->width) * cursor->height * 4);
    for (std::size_t i = 0; i < std::size_t(cursor->width) * cursor->height; ++i) {
        // Premultiplied ARGB in the low 32 bits of each long.
        const auto pixel = static_cast<uint32_t>(cursor->pixels[i]);
        const uint8_t a = pixel >> 24;
        // Undoes the premultiplication: a channel of 64 at alpha 128 becomes 64 * 255 / 128 = 127.
        // Alpha 0 is handled apart to avoid dividing by zero, and the cap keeps a channel larger
        // than its alpha from wrapping in eight bits (200 at alpha 100 would give 510).
        auto straight = [a](uint32_t c) {
            return a == 0 ? uint8_t(0) : uint8_t(std::min<uint32_t>(255, c * 255 / a));
        };
        rgba[i * 4 + 0] = straight((pixel >> 16) & 0xff);
        rgba[i * 4 + 1] = straight((pixel >> 8) & 0xff);
        rgba[i * 4 + 2] = straight(pixel & 0xff);
        rgba[i * 4 + 3] = a;
    }
    return CursorImage{platform::Image::fromRgba(cursor->width, cursor->height, std::move(rgba)),
                       {double(cursor->xhot), double(cursor->yhot)},
                       {double(cursor->x), double(cursor->y)}};
}

platform::Image paintCursor(const platform::Image& picture, const platform::Image& cursor,
                            platform::Point hotSpot, platform::Point pointer) {
    platform::CairoCanvas canvas(picture);
    platform::CairoCanvas overlay(cursor);
    // Without a usable canvas on either side the picture goes back with no cursor on it.
    if (!canvas.isValid() || !overlay.isValid())
        return picture;
    cairo_set_operator(canvas.context(), CAIRO_OPERATOR_OVER);
    // The offset places the cursor image's top-left corner: a pointer at (100, 50) with hot spot
    // (4, 3) puts it at (96, 47), so the hot spot's pixel lands on the pointer.
    cairo_set_source_surface(canvas.context(), overlay.surface(), pointer.x - hotSpot.x,
                             pointer.y - hotSpot.y);
    cairo_paint(canvas.context());
    return canvas.toImage();
}

} // namespace kv::app
