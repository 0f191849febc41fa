/*
 * Converts between straight-alpha RGBA bytes and the premultiplied 32-bit pixels of a Cairo
 * surface. Construction makes the surface and its drawing context, or leaves both null for an
 * empty size. Both conversions check validity first and walk the surface row by row.
 */
#include "platform/core/CairoCanvas.h"

#include <cstdint>
#include <cstring>

namespace kv::platform {

CairoCanvas::CairoCanvas(int width, int height)
    : width_(width > 0 ? width : 0), height_(height > 0 ? height : 0) {
    if (width_ == 0 || height_ == 0)
        return;
    surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
    cr_.reset(cairo_create(surface_.get()));
}

CairoCanvas::CairoCanvas(const Image& image) : CairoCanvas(image.width(), image.height()) {
    if (!isValid())
        return;
    // Cairo requires a flush before its pixels are accessed directly, and a dirty mark after they
    // are changed.
    cairo_surface_flush(surface_.get());
    unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    const uint8_t* source = image.bytes().data();
    for (int y = 0; y < height_; ++y) {
        // Rows are found by stride, which may exceed width * 4; the image's own bytes are read
        // without gaps.
        auto* row = reinterpret_cast<uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width_; ++x, source += 4) {
            const uint32_t a = source[3];
            // Rounds to nearest: colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
            const auto premultiply = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] =
                a << 24 | premultiply(source[0]) << 16 | premultiply(source[1]) << 8 | premultiply(source[2]);
        }
    }
    cairo_surface_mark_dirty(surface_.get());
}

bool CairoCanvas::isValid() const {
    // Cairo reports a failed creation through an object in an error state, not a null pointer, so
    // the statuses are checked too.
    return surface_ && cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS && cr_ &&
           cairo_status(cr_.get()) == CAIRO_STATUS_SUCCESS;
}

Image CairoCanvas::toImage() const {
    if (!isValid())
        return {};
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    std::vector<uint8_t> rgba(size_t(width_) * height_ * 4);
    uint8_t* out = rgba.data();
    for (int y = 0; y < height_; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        for (int x = 0; x < width_; ++x, out += 4) {
            const uint32_t pixel = row[x];
            const uint32_t a = pixel >> 24;
            // Alpha 0 would divide by zero and holds no colour, so it gives black. Otherwise 100
            // at alpha 128 returns as (25500 + 64) / 128 = 199, one off the original 200.
            const auto unpremultiply = [a](uint32_t c) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
            out[0] = uint8_t(unpremultiply(pixel >> 16 & 0xFF));
            out[1] = uint8_t(unpremultiply(pixel >> 8 & 0xFF));
            out[2] = uint8_t(unpremultiply(pixel & 0xFF));
            out[3] = uint8_t(a);
        }
    }
    return Image::fromRgba(width_, height_, std::move(rgba));
}

} // namespace kv::platform
