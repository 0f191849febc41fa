/*
 * Paints bounding boxes with optional descriptions and numbers, either over an existing picture or
 * alone on a new canvas. The two annotating functions share the drawing helpers and differ in
 * where colour and number come from: the box itself, or its position in the list. renderBoxesImage
 * works out a canvas size from the boxes and shifts them into it. When no canvas can be made, the
 * annotating functions return the source image and renderBoxesImage returns an empty one.
 */
#include "app/control/perception/BoxDrawing.h"

#include "app/services/Logger.h"
#include "app/ui/AssetCatalogue.h"
#include "platform/core/CairoCanvas.h"
#include "platform/core/TextLayout.h"

#include <algorithm>
#include <limits>
#include <string>

namespace kv::app {

namespace {

constexpr BoxColor white{1, 1, 1, 1};
constexpr BoxColor black{0, 0, 0, 1};
// The descriptions of renderBoxesImage are in the catalogue's blue.
BoxColor descriptionBlue() {
    // The light appearance is fixed, so the picture does not change with the desktop's theme.
    const auto color = colorValue(NamedColor::kevoltaBlue, Appearance::light);
    return {color.red, color.green, color.blue, color.alpha};
}

platform::TextColor textColor(const BoxColor& color) {
    return {color.red, color.green, color.blue, color.alpha};
}

// The alpha argument replaces the colour's own alpha, which lets one colour serve for a solid
// outline and a faint fill.
void setColor(cairo_t* cr, const BoxColor& color, double alpha) {
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, alpha);
}

void strokeRect(cairo_t* cr, const platform::Rect& r, const BoxColor& color, double lineWidth) {
    setColor(cr, color, color.alpha);
    cairo_set_line_width(cr, lineWidth);
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    cairo_stroke(cr);
}

void fillRect(cairo_t* cr, const platform::Rect& r, const BoxColor& color, double alpha) {
    setColor(cr, color, alpha);
    cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
    cairo_fill(cr);
}

// The rectangle grown by 1.5 on each side, so that a 3-pixel stroke lies just outside the box.
platform::Rect grown(const platform::Rect& r) {
    // A box at 10, 10 of size 100 by 20 becomes 8.5, 8.5 of size 103 by 23. The stroke is centred
    // on that line, so its left side covers 7 to 10 and ends where the box begins.
    return {r.minX() - 1.5, r.minY() - 1.5, r.width() + 3, r.height() + 3};
}

// The description sits on the box's bottom edge, 12 pixels down, its baseline area below the box.
void drawDescription(cairo_t* cr, const platform::Rect& R, const std::string& text, const BoxColor& color) {
    platform::TextLayout layout(text, boxLabelFont);
    // With a bottom edge at 50 and a text 14 high, the text starts at 48 and ends at 62.
    layout.draw(cr, R.minX(), R.maxY() + 12 - layout.height(), textColor(color));
}

platform::Rect boxRect(const BrowserBoundingBox& box) {
    if (box.type == ElementType::UIElement && box.frameWebViewCoordinates)
        return *box.frameWebViewCoordinates;
    return box.frame;
}

} // namespace

// The order is part of the contract, because labelTextColor picks by position. The table is
// static, so the returned reference stays valid.
const std::array<BoxColor, 12>& boxPalette() {
    static constexpr std::array<BoxColor, 12> palette{{
        {1, 0, 0, 1},
        {0, 0, 1, 1},
        {0, 0.8, 0, 1},
        {1, 1, 0, 1},
        {1, 0, 1, 1},
        {0, 1, 1, 1},
        {1, 0.5, 0, 1},
        {0.5, 0, 1, 1},
        {0, 0.6, 0.4, 1},
        {0.6, 0.3, 0, 1},
        {0.7, 0.7, 0.7, 1},
        {0.3, 0.3, 0.3, 1},
    }};
    return palette;
}

// The listed positions are the darker entries of boxPalette, which need white text; the others get
// black. The colours themselves are not looked at, so reordering boxPalette means changing these
// cases. Positions wrap: with 12 colours, 13 becomes 1, blue, and gets white. The check for an
// empty palette also prevents a remainder by zero.
BoxColor labelTextColor(std::size_t position, std::span<const BoxColor> palette) {
    if (palette.empty())
        return white;
    switch (position % palette.size()) {
    case 0:
    case 1:
    case 4:
    case 7:
    case 8:
    case 9:
    case 11:
        return white;
    default:
        return black;
    }
}

platform::Image annotateImageWithBoxes(const platform::Image& source,
                                       const std::vector<BrowserBoundingBox>& boxes,
                                       DrawDescriptions descriptions, DrawNumbers numbers, int firstNumber) {
    platform::CairoCanvas canvas(source);
    if (!canvas.isValid()) {
        Logger::error("Cannot get current NSGraphicsContext.");
        return source;
    }
    cairo_t* cr = canvas.context();
    int unnumbered = 0;
    for (const auto& box : boxes) {
        const platform::Rect R = grown(boxRect(box));
        strokeRect(cr, R, box.color, 3);
        if (descriptions == DrawDescriptions::on)
            drawDescription(cr, R, box.description, box.color);
        if (numbers == DrawNumbers::off)
            continue;
        // The counter advances only for boxes without an id. With firstNumber 1 and the ids none,
        // 7, none, the labels are 1, 7, 2.
        const long long number = box.id ? *box.id : firstNumber + unnumbered++;
        platform::TextLayout label(std::to_string(number), boxLabelFont);
        const double tw = label.width();
        const double th = label.height();
        // Left of the box, straddling its top edge.
        platform::Rect tag(R.minX() - tw - 8, R.minY() - th * 0.5 - 8, tw + 8, th + 8);
        // A tag that would start beyond the image's left edge moves to the right of the box, and
        // one beyond the top moves to the bottom edge. For a text 16 high and a top edge at 10,
        // the tag would start at -6, so it goes to 4 above the bottom edge instead.
        if (tag.minX() < 0)
            tag.origin.x = R.maxX();
        if (tag.minY() < 0)
            tag.origin.y = R.maxY() + 4 - th * 0.5;
        fillRect(cr, tag, black, 1);
        // The tag is 8 larger than the text in both directions, which leaves 4 on each side.
        label.draw(cr, tag.minX() + 4, tag.minY() + 4, textColor(white));
    }
    return canvas.toImage();
}

platform::Image annotateImageWithColoredBoxes(const platform::Image& source,
                                              const std::vector<BrowserBoundingBox>& boxes,
                                              DrawDescriptions descriptions, DrawNumbers numbers,
                                              int firstNumber, ColoredLabel labelKind) {
    platform::CairoCanvas canvas(source);
    if (!canvas.isValid()) {
        Logger::error("Cannot get current NSGraphicsContext.");
        return source;
    }
    cairo_t* cr = canvas.context();
    const auto& palette = boxPalette();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto& box = boxes[i];
        // The colour follows the position and box.color is ignored; the thirteenth box starts
        // again with the first colour.
        const BoxColor color = palette[i % palette.size()];
        const platform::Rect R = grown(box.frame);
        strokeRect(cr, R, color, 2);
        // The low alpha keeps the picture visible beneath the box.
        fillRect(cr, R, color, 0.2);
        if (descriptions == DrawDescriptions::on)
            drawDescription(cr, R, box.description, color);
        if (numbers == DrawNumbers::off)
            continue;
        // Here each box takes up a number, even one that shows its id. With firstNumber 1 and the
        // ids none, 7, none, the labels by id are 1, 7, 3.
        const long long number =
            labelKind == ColoredLabel::id && box.id ? *box.id : firstNumber + static_cast<long long>(i);
        platform::TextLayout label(std::to_string(number), boxLabelFont);
        fillRect(cr, {R.minX(), R.minY(), double(label.width() + 2), double(label.height() + 2)}, color, 1);
        label.draw(cr, R.minX(), R.minY(), textColor(labelTextColor(i)));
    }
    return canvas.toImage();
}

platform::Image renderBoxesImage(const std::vector<BrowserBoundingBox>& boxes) {
    constexpr double margin = 100;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    if (!boxes.empty()) {
        // Starting from the infinities lets the first box set all four limits. An empty list skips
        // this and keeps the zeros, which gives a canvas of 100 by 100.
        minX = minY = std::numeric_limits<double>::infinity();
        maxX = maxY = -std::numeric_limits<double>::infinity();
        for (const auto& box : boxes) {
            minX = std::min(minX, box.frame.minX());
            minY = std::min(minY, box.frame.minY());
            maxX = std::max(maxX, box.frame.maxX());
            maxY = std::max(maxY, box.frame.maxY());
        }
    }
    platform::CairoCanvas canvas(static_cast<int>(maxX - minX + margin),
                                 static_cast<int>(maxY - minY + margin));
    if (!canvas.isValid())
        return {};
    cairo_t* cr = canvas.context();
    for (const auto& box : boxes) {
        // Puts the leftmost and topmost box edges 50 from the canvas border: with minX 300, a box
        // at 320 is drawn at 70. Standardizing first turns negative sizes into positive ones.
        const platform::Rect r = box.frame.standardized().offsetBy(margin / 2 - minX, margin / 2 - minY);
        strokeRect(cr, r, box.color, 2);
        if (!box.description.empty()) {
            platform::TextLayout text(box.description, boxLabelFont);
            // The text sits inside the box on its bottom edge, not below it as in drawDescription.
            text.draw(cr, r.minX(), r.maxY() - text.height(), textColor(descriptionBlue()));
        }
    }
    Logger::debug("image painted");
    return canvas.toImage();
}

} // namespace kv::app
