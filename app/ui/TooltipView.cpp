/*
 * Paints the tooltip bubble and lays out its label. The background and border are drawn by hand in
 * on_draw() from the stored appearance, while the style classes let a style sheet follow the same
 * state.
 */
#include "app/ui/TooltipView.h"

#include <cmath>

namespace kv::app {

namespace {

void roundedRectangle(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h,
                      double r) {
    // Starts afresh so that no line is drawn from an earlier point; Cairo joins the four corner
    // arcs with straight edges.
    cr->begin_new_sub_path();
    cr->arc(x + w - r, y + r, r, -M_PI / 2, 0);
    cr->arc(x + w - r, y + h - r, r, 0, M_PI / 2);
    cr->arc(x + r, y + h - r, r, M_PI / 2, M_PI);
    cr->arc(x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cr->close_path();
}

} // namespace

TooltipView::TooltipView(const std::string& text) {
    get_style_context()->add_class("kv-tooltip-bubble");
    set_app_paintable(true);
    label_.set_text(text);
    label_.set_line_wrap(true);
    label_.set_margin_start(padding);
    label_.set_margin_end(padding);
    label_.set_margin_top(padding);
    label_.set_margin_bottom(padding);
    pack_start(label_, Gtk::PACK_EXPAND_WIDGET);
    label_.show();
    setAppearance(Appearance::light);
}

void TooltipView::setAppearance(Appearance appearance) {
    appearance_ = appearance;
    auto style = get_style_context();
    if (appearance == Appearance::dark)
        style->add_class("dark");
    else
        style->remove_class("dark");
    // on_draw() picks its colours from appearance_, so a change needs a repaint.
    queue_draw();
}

bool TooltipView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = get_allocated_width();
    const double h = get_allocated_height();
    const bool dark = appearance_ == Appearance::dark;
    // Half a pixel in, the 1-pixel stroke fills whole pixels: at width 100 the path runs from 0.5
    // to 99.5 and the border covers 0 to 1 and 99 to 100.
    roundedRectangle(cr, 0.5, 0.5, w - 1, h - 1, radius);
    if (dark)
        cr->set_source_rgb(0, 0, 0);
    else
        cr->set_source_rgb(1, 1, 1);
    // Keeps the path for the stroke below.
    cr->fill_preserve();
    const double border = dark ? 0.2 : 0.9;
    cr->set_source_rgb(border, border, border);
    cr->set_line_width(1);
    cr->set_miter_limit(10);
    cr->stroke();
    // Draws the label, so it has to follow the background.
    return Gtk::Box::on_draw(cr);
}

} // namespace kv::app
