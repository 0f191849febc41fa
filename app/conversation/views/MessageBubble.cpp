#include "app/conversation/views/MessageBubble.h"

#include <cmath>

namespace kv::app {

namespace {

void roundedPath(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h, double r,
                 int corners) {
    auto radius = [&](int corner) { return (corners & corner) ? std::min(r, std::min(w, h) / 2) : 0.0; };
    const double topLeft = radius(1), topRight = radius(2), bottomLeft = radius(4), bottomRight = radius(8);
    cr->begin_new_sub_path();
    cr->arc(x + w - topRight, y + topRight, topRight, -M_PI / 2, 0);
    cr->arc(x + w - bottomRight, y + h - bottomRight, bottomRight, 0, M_PI / 2);
    cr->arc(x + bottomLeft, y + h - bottomLeft, bottomLeft, M_PI / 2, M_PI);
    cr->arc(x + topLeft, y + topLeft, topLeft, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

} // namespace

MessageBubble::MessageBubble() : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0) {
    get_style_context()->add_class("kv-message-bubble");
}

void MessageBubble::setStyle(const BubbleStyle& style) {
    style_ = style;
    for (auto* child : get_children()) {
        child->set_margin_start(style.padding);
        child->set_margin_end(style.padding);
        child->set_margin_top(style.padding);
        child->set_margin_bottom(style.padding);
    }
    queue_draw();
}

bool MessageBubble::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    if (style_.drawn) {
        const double w = get_allocated_width(), h = get_allocated_height();
        roundedPath(cr, 0.5, 0.5, w - 1, h - 1, style_.cornerRadius, style_.roundedCorners);
        cr->set_source_rgba(style_.fill.red, style_.fill.green, style_.fill.blue, style_.fill.alpha);
        cr->fill_preserve();
        cr->set_source_rgba(style_.stroke.red, style_.stroke.green, style_.stroke.blue, style_.stroke.alpha);
        cr->set_line_width(1);
        cr->set_line_cap(Cairo::LINE_CAP_BUTT);
        cr->set_line_join(Cairo::LINE_JOIN_MITER);
        cr->set_miter_limit(10);
        cr->stroke();
    }
    return Gtk::Box::on_draw(cr);
}

} // namespace kv::app
