/*
 * Copies a picture's pixels into a newly created GDK pixbuf.
 */
#include "app/ui/ImagePixbuf.h"

#include <cstring>

namespace kv::app {

Glib::RefPtr<Gdk::Pixbuf> pixbufOf(const platform::Image& image) {
    if (image.isEmpty())
        return {};
    auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, true, 8, image.width(), image.height());
    const auto bytes = image.bytes();
    const std::size_t rowBytes = std::size_t(image.width()) * 4;
    // Copied row by row, because a pixbuf may pad its rows while the source rows are read as
    // packed, width × 4 bytes each.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(pixbuf->get_pixels() + std::size_t(y) * pixbuf->get_rowstride(),
                    bytes.data() + std::size_t(y) * rowBytes, rowBytes);
    return pixbuf;
}

} // namespace kv::app
