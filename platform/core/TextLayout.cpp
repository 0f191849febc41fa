/*
 * Lays out and measures the text once in the constructor, then draws from the kept layout. That
 * layout belongs to the context of the thread that built it, so it should be drawn there too.
 */
#include "platform/core/TextLayout.h"

#include "platform/core/Utf8.h"

#include <pango/pangocairo.h>

#include <memory>

namespace kv::platform {

namespace {

struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

// Pango objects must not be shared between threads, so each thread lays out text with its own map.
PangoContext* threadContext() {
    thread_local const GObjectPtr<PangoFontMap> fontMap = [] {
        GObjectPtr<PangoFontMap> map(pango_cairo_font_map_new());
        // Pixels are points times resolution over 72, so 12 points give 12 pixels here and would
        // give 16 at 96.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map.get()), 72);
        return map;
    }();
    thread_local const GObjectPtr<PangoContext> context(pango_font_map_create_context(fontMap.get()));
    return context.get();
}

} // namespace

TextLayout::TextLayout(std::string_view text, std::string_view font)
    : layout_(pango_layout_new(threadContext())) {
    // The string copy supplies the closing NUL a string_view may lack. The layout copies the
    // description, which can therefore be freed when the constructor ends.
    const std::unique_ptr<PangoFontDescription, FontDescriptionFree> description(
        pango_font_description_from_string(std::string(font).c_str()));
    pango_layout_set_font_description(layout_.get(), description.get());
    const std::string valid = utf8::repaired(text); // Pango refuses text that is not UTF-8
    pango_layout_set_text(layout_.get(), valid.data(), int(valid.size()));
    pango_layout_get_pixel_size(layout_.get(), &width_, &height_);
}

void TextLayout::draw(cairo_t* cr, double x, double y, TextColor color) const {
    // The save and restore give the caller's source colour back after drawing.
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout_.get());
    cairo_restore(cr);
}

} // namespace kv::platform
