/*
 * Draws a picture from the application's resources, turned by 45 degrees, from a surface kept
 * between draws. paint compares its arguments with the stored resource and size, and calls render
 * only when one of them differs.
 */
#include "app/frame/ThemeBackdrop.h"

#include "app/frame/FrameRules.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>

#include <cmath>

namespace kv::app {

void ThemeBackdrop::paint(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height,
                          const std::string& resource) {
    // The key is stored before the outcome is known, so a picture that fails to load is not tried
    // again until the resource or the size changes.
    if (resource != resource_ || width != width_ || height != height_) {
        resource_ = resource;
        width_ = width;
        height_ = height;
        rendered_ = render(width, height, resource);
    }
    if (!rendered_)
        return;
    cr->set_source(rendered_, 0, 0);
    cr->paint();
}

Cairo::RefPtr<Cairo::ImageSurface> ThemeBackdrop::render(int width, int height,
                                                         const std::string& resource) const {
    // The measured size includes the inset; the turned picture covers all of it.
    const FrameSize frame = themePictureFrame({double(width), double(height)});
    if (width <= 0 || height <= 0 || frame.width <= 0 || frame.height <= 0)
        return {};
    Glib::RefPtr<Gdk::Pixbuf> pixbuf;
    try {
        pixbuf = Gdk::Pixbuf::create_from_resource(resource);
    } catch (const Glib::Error&) {
        return {};
    }
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, width, height);
    auto cr = Cairo::Context::create(surface);
    // The steps apply to the picture from the last to the first: centred on the origin, stretched
    // to the frame, turned, then moved to the surface's middle.
    cr->translate(width / 2.0, height / 2.0);
    cr->rotate(M_PI / 4);
    cr->scale(frame.width / pixbuf->get_width(), frame.height / pixbuf->get_height());
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf, -pixbuf->get_width() / 2.0, -pixbuf->get_height() / 2.0);
    cr->paint();
    return surface;
}

} // namespace kv::app
