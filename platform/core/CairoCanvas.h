#pragma once
// A Cairo image surface to draw on, made from and turned back into a platform Image. Cairo holds
// premultiplied native-endian ARGB; the conversions do that arithmetic in one place. Image surfaces
// need no display, so any thread may draw on its own canvas.

#include "platform/core/Image.h"

#include <cairo.h>

#include <memory>

namespace kv::platform {

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

class CairoCanvas {
public:
    // A transparent canvas; a size below one pixel in either direction gives an unusable canvas.
    CairoCanvas(int width, int height);
    // A canvas holding the image's pixels.
    explicit CairoCanvas(const Image& image);

    bool isValid() const;
    int width() const { return width_; }
    int height() const { return height_; }
    cairo_t* context() const { return cr_.get(); }
    cairo_surface_t* surface() const { return surface_.get(); }

    // The pixels drawn so far (empty for an unusable canvas).
    Image toImage() const;

private:
    int width_ = 0;
    int height_ = 0;
    CairoSurfacePtr surface_;
    CairoPtr cr_;
};

} // namespace kv::platform
