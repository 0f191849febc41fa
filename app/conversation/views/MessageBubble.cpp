/*
 * Paints a filled and outlined shape beneath a box's children. setStyle keeps a copy of the style,
 * turns its padding into child margins and asks for a redraw. on_draw later reads that copy and
 * then lets the box draw the children on top.
 */
#include "app/conversation/views/MessageBubble.h"

#include "app/ui/MessageShape.h"

namespace kv::app {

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
        const MessageShape shape{.corners = {style_.roundedCorners}, .cornerRadius = style_.cornerRadius};
        // A 1-pixel line is centred on its path, so the path runs half a pixel inside: at width
        // 100 it spans 0.5 to 99.5 and the outline covers whole pixels within the allocation.
        shape.addTo(cr, {.x = 0.5, .y = 0.5, .width = w - 1, .height = h - 1});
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
