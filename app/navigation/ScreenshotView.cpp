/*
 * Draws a tab's screenshot with rounded corners, or a grey area while there is none. setImage
 * converts the picture once and asks for a new layout; pictureRect then derives the target from
 * the fit and the allocation, and on_draw clips and scales to it. In the stretch fit the size is
 * fixed, while in the aspect fit the height request follows the picture.
 */
#include "app/navigation/ScreenshotView.h"

#include <gdkmm/general.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv::app {
namespace {

constexpr double kCornerRadius = 8;

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, const FittedRect& rect, double radius) {
    // Capped at half the shorter side, so that the corner arcs of a small rectangle do not
    // overlap.
    const double r = std::min({radius, rect.width / 2, rect.height / 2});
    const double right = rect.x + rect.width;
    const double bottom = rect.y + rect.height;
    cr->begin_new_sub_path();
    cr->arc(right - r, rect.y + r, r, -M_PI / 2, 0);
    cr->arc(right - r, bottom - r, r, 0, M_PI / 2);
    cr->arc(rect.x + r, bottom - r, r, M_PI / 2, M_PI);
    cr->arc(rect.x + r, rect.y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

} // namespace

FittedRect aspectFitRect(int imageWidth, int imageHeight, double boxWidth, double boxHeight) {
    if (imageWidth <= 0 || imageHeight <= 0 || boxWidth <= 0 || boxHeight <= 0)
        return {};
    // The smaller factor makes both sides fit: 800 × 600 in 400 × 400 gives min(0.5, 0.67) = 0.5,
    // so 400 × 300 placed 50 down.
    const double scale = std::min(boxWidth / imageWidth, boxHeight / imageHeight);
    const double width = imageWidth * scale;
    const double height = imageHeight * scale;
    return {(boxWidth - width) / 2, (boxHeight - height) / 2, width, height};
}

ScreenshotView::ScreenshotView(ScreenshotFit fit) : fit_(fit) {
    if (fit_ == ScreenshotFit::stretch) {
        set_size_request(miniWidth, miniHeight);
        set_halign(Gtk::ALIGN_CENTER);
        set_valign(Gtk::ALIGN_CENTER);
    }
}

void ScreenshotView::setImage(const std::shared_ptr<const platform::Image>& image) {
    // Compares pointers, not pixels: setting the same image object again costs neither a
    // conversion nor a layout.
    if (image == image_)
        return;
    image_ = image;
    pixbuf_ = image ? pixbufOf(*image) : Glib::RefPtr<Gdk::Pixbuf>();
    queue_resize();
    queue_draw();
}

FittedRect ScreenshotView::pictureRect() const {
    const double width = get_allocated_width();
    const double height = get_allocated_height();
    if (fit_ == ScreenshotFit::stretch)
        return {(width - miniWidth) / 2, (height - miniHeight) / 2, double(miniWidth), double(miniHeight)};
    if (!pixbuf_)
        return {0, 0, width, height};
    return aspectFitRect(pixbuf_->get_width(), pixbuf_->get_height(), width, height);
}

bool ScreenshotView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const auto rect = pictureRect();
    // Leaves early on an empty area, as a scale of zero would put the Cairo context into an error
    // state.
    if (rect.width <= 0 || rect.height <= 0)
        return true;
    roundedRectangle(cr, rect, kCornerRadius);
    cr->clip();
    if (!pixbuf_) {
        cr->set_source_rgba(0.5, 0.5, 0.5, 0.2);
        cr->paint();
        return true;
    }
    // Moving before scaling keeps the offset in widget pixels; the picture is then drawn from its
    // own origin.
    cr->translate(rect.x, rect.y);
    cr->scale(rect.width / pixbuf_->get_width(), rect.height / pixbuf_->get_height());
    Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 0, 0);
    cr->paint();
    return true;
}

Gtk::SizeRequestMode ScreenshotView::get_request_mode_vfunc() const {
    return fit_ == ScreenshotFit::aspect ? Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH
                                         : Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

// At width 300 an 800 × 600 picture asks for 225, and a missing one for 300 × 0.625 = 187.5,
// rounded to 188.
void ScreenshotView::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
    if (fit_ == ScreenshotFit::stretch) {
        minimum = natural = miniHeight;
        return;
    }
    // The large card asks for the height that shows the whole picture at the width it is given.
    if (pixbuf_ && pixbuf_->get_width() > 0)
        natural = int(std::lround(double(width) * pixbuf_->get_height() / pixbuf_->get_width()));
    else
        natural = int(std::lround(width * 0.625));
    // A minimum of zero lets the container squeeze the card; pictureRect then fits the picture
    // into whatever height is left.
    minimum = 0;
}

} // namespace kv::app
