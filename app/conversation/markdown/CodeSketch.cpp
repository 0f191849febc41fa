/*
 * Measures and paints code through one Pango layout, made on first need and kept until the style
 * changes. Size requests and drawing walk the same lines and add the same spacing below each, so
 * the height asked for is the height painted. metrics_ is filled along with the layout, so
 * layout() has to run before metrics_ is read.
 */
#include "app/conversation/markdown/CodeSketch.h"

#include <pangomm/fontdescription.h>

namespace kv::app {

CodeMetrics CodeMetrics::of(Gtk::Widget& widget) {
    const auto font = widget.get_style_context()->get_font();
    const double size = font.get_size() / double(PANGO_SCALE);
    // Sizes in points are converted at 96 dots per inch: 10 points give an em of 13.33 pixels, a
    // code font of 11.33 and, rounded, a spacing of 3.
    const double em = size > 0 ? size * (font.get_size_is_absolute() ? 1.0 : 96.0 / 72.0) : 13.0;
    return {.fontPixels = em * fontEm, .lineSpacing = static_cast<int>(em * lineSpacingEm + 0.5)};
}

CodeSketch::CodeSketch(std::string code) : code_(std::move(code)) {
    set_has_window(false);
    get_style_context()->add_class("kv-code-sketch");
}

Glib::RefPtr<Pango::Layout> CodeSketch::layout() const {
    if (!layout_) {
        auto& self = const_cast<CodeSketch&>(*this);
        metrics_ = CodeMetrics::of(self);
        layout_ = self.create_pango_layout(code_);
        Pango::FontDescription font("monospace");
        font.set_absolute_size(metrics_.fontPixels * PANGO_SCALE);
        layout_->set_font_description(font);
    }
    return layout_;
}

int CodeSketch::contentWidth() const {
    int width = 0, height = 0;
    layout()->get_pixel_size(width, height);
    return width;
}

int CodeSketch::contentHeight() const {
    auto lines = layout()->get_lines();
    int height = 0;
    for (const auto& line : lines) {
        Pango::Rectangle ink, logical;
        line->get_pixel_extents(ink, logical);
        height += logical.get_height() + metrics_.lineSpacing;
    }
    return height;
}

Gtk::SizeRequestMode CodeSketch::get_request_mode_vfunc() const {
    // Lines are not wrapped, so the height does not depend on the width.
    return Gtk::SIZE_REQUEST_CONSTANT_SIZE;
}

void CodeSketch::get_preferred_width_vfunc(int& minimum, int& natural) const {
    // Like the text view in its scroller: as narrow as the block gets, as wide as the longest line.
    minimum = 1;
    natural = contentWidth();
}

void CodeSketch::get_preferred_height_vfunc(int& minimum, int& natural) const {
    minimum = natural = contentHeight();
}

void CodeSketch::get_preferred_height_for_width_vfunc(int, int& minimum, int& natural) const {
    get_preferred_height_vfunc(minimum, natural);
}

void CodeSketch::get_preferred_width_for_height_vfunc(int, int& minimum, int& natural) const {
    get_preferred_width_vfunc(minimum, natural);
}

void CodeSketch::on_style_updated() {
    Gtk::Widget::on_style_updated();
    // The next use rebuilds the layout and the metrics from the new style font.
    layout_.reset();
    queue_resize();
}

bool CodeSketch::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    auto text = layout();
    auto style = get_style_context();
    const auto colour = style->get_color(style->get_state());
    cr->set_source_rgba(colour.get_red(), colour.get_green(), colour.get_blue(), colour.get_alpha());
    int y = 0;
    for (const auto& line : text->get_lines()) {
        Pango::Rectangle ink, logical;
        line->get_pixel_extents(ink, logical);
        // Pango draws from the baseline, and the logical top is negative above it: with y at 40
        // and a top of -10, the baseline lands at 50.
        cr->move_to(0, y - logical.get_y());
        line->show_in_cairo_context(cr);
        y += logical.get_height() + metrics_.lineSpacing;
    }
    // Emptied before the call, so it runs once. The draw is still under way here, so the callback
    // must put off changes to the widget tree.
    if (auto callback = std::exchange(firstDraw_, nullptr))
        callback();
    return false;
}

} // namespace kv::app
