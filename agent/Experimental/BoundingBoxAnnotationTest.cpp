/*
 * Draws boxes onto plain images and judges the result by its pixels. The outline is probed at
 * single points, and the label is compared with a rectangle that expectedLabel works out again
 * apart from the drawing code. Numbers are never read from the picture: two images drawn with the
 * same numbers must be equal, and one with another number must differ. The drawing and
 * expectedLabel both measure text, so the expected label follows whatever font is installed.
 */
#include "agent/Experimental/BoundingBoxAnnotation.h"

#include "agent/Core/AgentEnvironment.h"
#include "platform/core/TextLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::Image;
using platform::Rgba;

constexpr Rgba kWhite{255, 255, 255, 255};

// The constructor call carries no number, so intId is set afterwards. Left at nullopt, the box
// takes its number from the running count that begins at startId.
BoundingBox annotatedBox(Rect frame, std::optional<long long> intId = std::nullopt,
                         BoxColor color = BoxColor::greenColor(), std::string description = "") {
    BoundingBox b(*emptyAgentEnvironment(), ElementType::UI, frame, std::move(description), color);
    b.intId = intId;
    return b;
}

// All three channels must be low, so a strong green does not count as dark. The label test relies
// on this: it expects no dark pixel outside the label although the outline is drawn there in the
// default green.
bool isDark(Rgba p) {
    return p.r < 128 && p.g < 128 && p.b < 128;
}

TEST(AnnotateWithBoundingBoxes, OutlinesEachBoxJustOutsideItsFrameInItsColour) {
    const Image white(200, 150, kWhite);
    // The frame spans x 60 to 100 and y 50 to 80. The line runs 1.5 outside it, at x 58.5 and
    // 101.5, and is 3 wide, so it fills x 57 to 60 and 100 to 103, and y 47 to 50 and 80 to 83.
    // These are whole pixels, which is why the probes can ask for exact colours.
    const Image marked =
        annotateWithBoundingBoxes(white, {annotatedBox(Rect(60, 50, 40, 30), 1, BoxColor::redColor())},
                                  {.showDescription = false, .showId = false});
    struct Probe {
        const char* where;
        int x, y;
        Rgba expected;
    };
    // The outline is 3 pixels wide and lies in the 3 pixels around the frame.
    const Probe probes[] = {
        {"left band", 57, 65, {255, 0, 0, 255}},
        {"left band, inner column", 59, 65, {255, 0, 0, 255}},
        {"top band", 79, 47, {255, 0, 0, 255}},
        {"right band", 102, 65, {255, 0, 0, 255}},
        {"bottom band", 79, 82, {255, 0, 0, 255}},
        {"top-left corner", 57, 47, {255, 0, 0, 255}},
        {"inside", 60, 65, kWhite},
        {"centre", 80, 65, kWhite},
        {"left of the band", 56, 65, kWhite},
        {"right of the band", 103, 65, kWhite},
        {"above the band", 79, 46, kWhite},
        {"below the band", 79, 83, kWhite},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(marked.pixel(p.x, p.y), p.expected) << p.where;
    // Compares with a newly made image, since the white one was passed in and would show any
    // drawing on it.
    EXPECT_EQ(white, Image(200, 150, kWhite)) << "the source changed";
}

struct LabelRect {
    double x, y, width, height;
};

// Where the label of a box with this frame and number belongs, in the image's top-left coordinates.
LabelRect expectedLabel(Rect frame, long long number) {
    // The font must be the one the labels are drawn with, or the measured size and every position
    // below would be off.
    const platform::TextLayout text(std::to_string(number), "Sans 12");
    // 1.5 is half of the 3-pixel line, so these are the edges of the path the line is drawn along.
    const double left = frame.minX() - 1.5, top = frame.minY() - 1.5;
    const double right = frame.maxX() + 1.5, bottom = frame.maxY() + 1.5;
    // The 8 in width and height is the padding of 4 on both sides; the 8 taken from the top is the
    // shift away from the corner. For a text 16 high the label is 24 high and reaches from top -
    // 16 to top + 8.
    LabelRect label{left - text.width() - 8, top - text.height() * 0.5 - 8, text.width() + 8.0,
                    text.height() + 8.0};
    if (label.x < 0)
        label.x = right;
    // Tested apart from x, so a box in the top-left corner moves both ways. With a text 16 high
    // the label then starts 4 above the lower edge and ends 20 below it.
    if (label.y < 0)
        label.y = bottom - label.height * 0.5 + 8;
    return label;
}

TEST(AnnotateWithBoundingBoxes, PutsTheNumberLabelBesideTheCornerAndInsideTheImage) {
    struct Case {
        const char* name;
        Rect frame;
        double movedX; // the label's left side when moved right, as a second opinion on expectedLabel
        bool movedRight, movedDown;
    };
    // The given x values follow from the frames: 2 + 40 + 1.5 = 43.5 and 0 + 40 + 1.5 = 41.5. With
    // the frame at y 3 the corner is at 1.5, and the shift of 8 alone takes the label above the
    // image, whatever the text height.
    const Case cases[] = {
        {"in the middle: left of the box, above its top edge", Rect(120, 80, 40, 30), 0, false, false},
        {"at the left edge: on the right side", Rect(2, 80, 40, 30), 43.5, true, false},
        {"at the top edge: down at the lower edge", Rect(120, 3, 40, 30), 0, false, true},
        {"in the top-left corner: both", Rect(0, 0, 40, 30), 41.5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image marked = annotateWithBoundingBoxes(Image(240, 160, kWhite), {annotatedBox(c.frame, 7)});
        const LabelRect label = expectedLabel(c.frame, 7);
        if (c.movedRight)
            EXPECT_EQ(label.x, c.movedX);
        else
            EXPECT_LT(label.x + label.width, c.frame.minX());
        if (c.movedDown) {
            EXPECT_GT(label.y, c.frame.minY());
            // Holds for a text higher than 8 pixels, as the label's top is the lower edge minus
            // half the text height plus 4.
            EXPECT_LT(label.y, c.frame.maxY() + 1.5); // straddles the lower edge
            EXPECT_GT(label.y + label.height, c.frame.maxY() + 1.5);
        } else {
            EXPECT_LT(label.y, c.frame.minY());
        }
        // Black fills the label: its padding corner is black, and nothing dark lies outside it.
        const int cornerX = int(std::ceil(label.x)) + 1, cornerY = int(std::ceil(label.y)) + 1;
        // Label edges can fall between pixels and blend with the background. Rounding up and going
        // one further lands on full black that is still within the 4 pixels of padding, before the
        // digits begin.
        EXPECT_EQ(marked.pixel(cornerX, cornerY), (Rgba{0, 0, 0, 255}));
        int darkOutside = 0, darkInside = 0;
        for (int y = 0; y < marked.height(); ++y)
            for (int x = 0; x < marked.width(); ++x) {
                if (!isDark(marked.pixel(x, y)))
                    continue;
                // Rounded outwards, so that a partly covered pixel at the label's edge counts as
                // inside.
                const bool inside = x >= std::floor(label.x) && x < std::ceil(label.x + label.width) &&
                                    y >= std::floor(label.y) && y < std::ceil(label.y + label.height);
                inside ? ++darkInside : ++darkOutside;
            }
        EXPECT_EQ(darkOutside, 0);
        // Half the area is a loose bound that leaves room for the white digits.
        EXPECT_GT(darkInside, int(label.width * label.height / 2)); // white digits on black
    }
}

TEST(AnnotateWithBoundingBoxes, NumbersBoxesWithoutIntIdFromStartIdInListOrder) {
    const Image white(300, 120, kWhite);
    const Rect a(40, 40, 30, 20), b(120, 40, 30, 20), c(200, 40, 30, 20);
    // With startId 5 box a gets 5, b keeps 40, and c gets 6.
    const Image automatic =
        annotateWithBoundingBoxes(white, {annotatedBox(a), annotatedBox(b, 40), annotatedBox(c)},
                                  {.showDescription = false, .startId = 5});
    // Box b keeps its own number and does not advance the count, so c is 6.
    const Image explicitNumbers =
        annotateWithBoundingBoxes(white, {annotatedBox(a, 5), annotatedBox(b, 40), annotatedBox(c, 6)});
    EXPECT_EQ(automatic, explicitNumbers);
    // The counterpart with c as 7, the number it would have if b advanced the count. That it
    // differs shows that a changed number does change the picture, which gives the equality above
    // its weight.
    const Image countedThroughB =
        annotateWithBoundingBoxes(white, {annotatedBox(a, 5), annotatedBox(b, 40), annotatedBox(c, 7)});
    EXPECT_NE(automatic, countedThroughB);
    const Image fromZero =
        annotateWithBoundingBoxes(white, {annotatedBox(a, 0), annotatedBox(b, 40), annotatedBox(c, 1)});
    // No options are given, so the count begins at the default 0.
    EXPECT_EQ(annotateWithBoundingBoxes(white, {annotatedBox(a), annotatedBox(b, 40), annotatedBox(c)}),
              fromZero);
}

TEST(AnnotateWithBoundingBoxes, DescriptionGoesUnderTheBoxInItsColour) {
    const Image white(200, 150, kWhite);
    const Rect frame(40, 40, 60, 30);
    // The limits leave room for the softened edges of letters, which mix red with the white behind
    // them.
    const auto reddish = [](Rgba p) { return p.r > 150 && p.g < 100 && p.b < 100; };
    const auto redUnderTheOutline = [&](const Image& image) {
        int count = 0;
        for (int y = 74; y < 150; ++y) // below the outline's lower band (71..73)
            for (int x = 0; x < 200; ++x)
                count += reddish(image.pixel(x, y));
        return count;
    };
    // The outline's lower edge is at 71.5 and the text ends 12 below it, at 83.5, so part of the
    // letters lies in the rows that are counted.
    const auto red = annotatedBox(frame, 1, BoxColor::redColor(), "Save");
    EXPECT_GT(redUnderTheOutline(
                  annotateWithBoundingBoxes(white, {red}, {.showDescription = true, .showId = false})),
              10);
    // The same picture without the text gives 0, so the pixels counted above come from the
    // description and not from the outline.
    EXPECT_EQ(redUnderTheOutline(
                  annotateWithBoundingBoxes(white, {red}, {.showDescription = false, .showId = false})),
              0);
}

TEST(AnnotateWithBoundingBoxes, NothingToDrawOnOrNoBoxes) {
    // No canvas can be made for an empty image, so it is handed back before any box is drawn.
    EXPECT_TRUE(annotateWithBoundingBoxes(Image(), {annotatedBox(Rect(0, 0, 5, 5))}).isEmpty());
    const Image picture(30, 20, Rgba{10, 20, 30, 255});
    // Even without boxes the picture goes through the canvas and back, so this also checks that
    // its pixels survive the trip.
    EXPECT_EQ(annotateWithBoundingBoxes(picture, {}), picture);
    // A box wholly outside the image draws nothing and does not fail.
    EXPECT_EQ(annotateWithBoundingBoxes(picture, {annotatedBox(Rect(500, 500, 10, 10), 3)}), picture);
}

} // namespace
} // namespace kv::agent
