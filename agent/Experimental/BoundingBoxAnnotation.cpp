#include "agent/Experimental/BoundingBoxAnnotation.h"

#include "platform/core/CairoCanvas.h"
#include "platform/core/TextLayout.h"

#include <string>

namespace kv::agent {

using platform::Image;

namespace {

constexpr const char* kLabelFont = "Sans 12";
constexpr double kStrokeWidth = 3;
constexpr double kLabelPadding = 4; // around the number inside its label
constexpr double kLabelShift = 8;   // of the label away from its corner

struct Box {
    double x, y, width, height;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
};

platform::TextColor textColor(const BoxColor& color) {
    return {color.red, color.green, color.blue, color.alpha};
}

// The frame grown by half the stroke on every side, so that the outline lies just outside it.
Box outlineOf(const Rect& frame) {
    const double grow = kStrokeWidth / 2;
    return {frame.minX() - grow, frame.minY() - grow, frame.width() + kStrokeWidth,
            frame.height() + kStrokeWidth};
}

// Left of the outline's top-left corner, its middle on that corner's height; to the right at the left
// edge, and straddling the box's lower edge when it would leave the top.
Box labelBox(const Box& outline, const platform::TextLayout& text) {
    Box label{0, 0, text.width() + 2 * kLabelPadding, text.height() + 2 * kLabelPadding};
    label.x = outline.x - label.width;
    label.y = outline.y - text.height() * 0.5 - kLabelShift;
    if (label.x < 0)
        label.x = outline.maxX();
    if (label.y < 0)
        label.y = outline.maxY() - label.height * 0.5 + kLabelShift;
    return label;
}

void drawBox(cairo_t* cr, const BoundingBox& box, const BoxAnnotation& options, long long number) {
    const Box outline = outlineOf(box.frame);
    cairo_set_source_rgba(cr, box.color.red, box.color.green, box.color.blue, box.color.alpha);
    cairo_set_line_width(cr, kStrokeWidth);
    cairo_rectangle(cr, outline.x, outline.y, outline.width, outline.height);
    cairo_stroke(cr);

    if (options.showDescription) {
        const platform::TextLayout description(box.description, kLabelFont);
        // The text's lower edge 12 points below the outline's lower edge.
        description.draw(cr, outline.x, outline.maxY() + 12 - description.height(), textColor(box.color));
    }
    if (options.showId) {
        const platform::TextLayout text(std::to_string(number), kLabelFont);
        const Box label = labelBox(outline, text);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, label.x, label.y, label.width, label.height);
        cairo_fill(cr);
        text.draw(cr, label.x + kLabelPadding, label.y + kLabelPadding, {1, 1, 1, 1});
    }
}

} // namespace

Image annotateWithBoundingBoxes(const Image& image, const std::vector<BoundingBox>& boxes,
                                const BoxAnnotation& options) {
    platform::CairoCanvas canvas(image);
    if (!canvas.isValid())
        return image;
    long long nextNumber = options.startId;
    for (const BoundingBox& box : boxes)
        drawBox(canvas.context(), box, options, box.intId ? *box.intId : nextNumber++);
    return canvas.toImage();
}

} // namespace kv::agent
