/*
 * Loads the artwork once at its natural size to learn its aspect ratio, and derives the requested
 * size from that. Drawing renders the resource at the largest size that fits and keeps the result
 * until that size changes.
 */
#include "app/gates/FittedImage.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>

namespace kv::app {

FittedImage::FittedImage(Options options) : options_(options) {
    try {
        const auto natural = Gdk::Pixbuf::create_from_resource(resourcePath(options_.image));
        if (natural && natural->get_height() > 0)
            aspect_ = double(natural->get_width()) / natural->get_height();
    } catch (const Glib::Error&) {
        // Drawn empty; the size below still holds the place.
    }
    const int height = options_.height.value_or(options_.referenceHeight);
    // An aspect of 1.5 and a height of 200 ask for a width of 300. The -1 makes no demand on the
    // height.
    set_size_request(int(std::lround(height * aspect_)), options_.height.value_or(-1));
    if (!options_.height)
        set_vexpand(true);
}

bool FittedImage::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const int width = get_allocated_width();
    const int height = get_allocated_height();
    if (width <= 0 || height <= 0)
        return true;
    // With an aspect of 2, an allocation of 300 by 100 gives min(300, 200) by min(100, 150), so
    // 200 by 100, drawn 50 pixels from the left.
    const int fitWidth = std::min(width, int(std::lround(height * aspect_)));
    const int fitHeight = std::min(height, int(std::lround(width / aspect_)));
    if (!rendered_ || rendered_->get_width() != fitWidth || rendered_->get_height() != fitHeight) {
        try {
            rendered_ =
                Gdk::Pixbuf::create_from_resource(resourcePath(options_.image), fitWidth, fitHeight, false);
        } catch (const Glib::Error&) {
            rendered_.reset();
        }
    }
    if (!rendered_)
        return true;
    Gdk::Cairo::set_source_pixbuf(cr, rendered_, (width - rendered_->get_width()) / 2.0,
                                  (height - rendered_->get_height()) / 2.0);
    cr->paint();
    return true;
}

} // namespace kv::app
