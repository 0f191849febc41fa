/*
 * Measures the caption first, sizes a canvas from it and the image, then paints background,
 * caption and image in that order.
 */
#include "app/services/images/CaptionedImage.h"

#include "platform/core/CairoCanvas.h"
#include "platform/core/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

using platform::Image;

namespace {

double channel(uint8_t value) {
    return value / 255.0;
}

} // namespace

Image addCaptionToImage(const Image& image, std::string_view caption, std::string_view font,
                        platform::Rgba textColor, platform::Rgba backgroundColor, double margin) {
    // Written as a negation so that NaN, for which every ordering comparison is false, also
    // becomes 0.
    if (!(margin > 0))
        margin = 0;
    const platform::TextLayout text(caption, font);
    const int width = std::max(text.width(), image.width());
    const int height = int(std::ceil(image.height() + text.height() + 2 * margin));
    platform::CairoCanvas canvas(width, height);
    if (!canvas.isValid())
        return {};
    cairo_t* cr = canvas.context();
    // SOURCE replaces the canvas pixels, alpha included, so a translucent background is stored as
    // given; OVER then blends the caption and image onto it.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, channel(backgroundColor.r), channel(backgroundColor.g),
                          channel(backgroundColor.b), channel(backgroundColor.a));
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    // Integer division keeps the offset whole: 5 spare pixels put 2 on the left and 3 on the
    // right.
    text.draw(cr, (width - text.width()) / 2, margin,
              {channel(textColor.r), channel(textColor.g), channel(textColor.b), channel(textColor.a)});

    const platform::CairoCanvas source(image);
    if (source.isValid()) {
        // Whole pixels, so that the screenshot is copied rather than resampled.
        cairo_set_source_surface(cr, source.surface(), (width - image.width()) / 2, height - image.height());
        cairo_paint(cr);
    }
    return canvas.toImage();
}

} // namespace kv::app
