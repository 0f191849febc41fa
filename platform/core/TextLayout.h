#pragma once
// One line of text laid out with Pango for drawing onto a Cairo canvas. Fonts come from a Pango font
// map owned by the calling thread (made on first use, at 72 dots per inch so that a point is a
// pixel, as on screen captures), so layouts may be made on any thread.

#include "platform/core/GObjectPtr.h"

#include <cairo.h>
#include <pango/pango.h>

#include <string>
#include <string_view>

namespace kv::platform {

struct TextColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

class TextLayout {
public:
    // font: a Pango font description ("Sans 12").
    TextLayout(std::string_view text, std::string_view font);

    // The logical size in whole pixels; an empty text keeps the line height of the font.
    int width() const { return width_; }
    int height() const { return height_; }

    // Draws with the top-left corner of the logical rectangle at (x, y).
    void draw(cairo_t* cr, double x, double y, TextColor color) const;

private:
    GObjectPtr<PangoLayout> layout_;
    int width_ = 0;
    int height_ = 0;
};

} // namespace kv::platform
