// Box pictures checked through their JPEG: the stroke ring of every box in its colour, where the
// number tags go, the palette's wrap-around and label colours, and the extent of the boxes-only
// picture. No whole-picture goldens: pixels are sampled with a tolerance.

#include "app/control/perception/BoxDrawing.h"

#include "app/services/images/ImageCompression.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::app {
namespace {

using platform::Image;
using platform::Rect;
using platform::Rgba;

constexpr Rgba whiteRgb{255, 255, 255, 255};
constexpr Rgba greyRgb{128, 128, 128, 255};

Rgba rgb(const BoxColor& c) {
    auto channel = [](double v) { return uint8_t(v * 255 + 0.5); };
    return {channel(c.red), channel(c.green), channel(c.blue), 255};
}

bool near(Rgba a, Rgba b, int tolerance = 40) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

::testing::AssertionResult pixelNear(const Image& image, int x, int y, Rgba expected) {
    const Rgba actual = image.pixel(x, y);
    if (near(actual, expected))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is (" << int(actual.r) << ", " << int(actual.g) << ", "
           << int(actual.b) << "), expected (" << int(expected.r) << ", " << int(expected.g) << ", "
           << int(expected.b) << ")";
}

// The picture as a vision model receives it: through a best-quality JPEG.
Image throughJpeg(const Image& image) {
    auto jpeg = jpegRepresentation(image, 1.0);
    EXPECT_TRUE(jpeg.has_value());
    auto decoded = Image::decode(*jpeg);
    EXPECT_TRUE(decoded.has_value());
    return decoded.value_or(Image());
}

BrowserBoundingBox htmlBox(Rect frame, BoxColor color, std::optional<long long> id = std::nullopt) {
    return BrowserBoundingBox(ElementType::HTML, frame, "box", color, id);
}

std::size_t nearestPaletteEntry(Rgba pixel) {
    std::size_t best = 0;
    int bestDistance = 1 << 30;
    for (std::size_t i = 0; i < boxPalette().size(); ++i) {
        const Rgba c = rgb(boxPalette()[i]);
        const int distance = (c.r - pixel.r) * (c.r - pixel.r) + (c.g - pixel.g) * (c.g - pixel.g) +
                             (c.b - pixel.b) * (c.b - pixel.b);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// The middle of each side of the 3-pixel ring just outside r (integral r).
void expectStrokeRing(const Image& image, const Rect& r, Rgba color, const std::string& name) {
    const int midX = int(r.midX()), midY = int(r.midY());
    EXPECT_TRUE(pixelNear(image, int(r.minX()) - 2, midY, color)) << name << " left";
    EXPECT_TRUE(pixelNear(image, int(r.maxX()) + 1, midY, color)) << name << " right";
    EXPECT_TRUE(pixelNear(image, midX, int(r.maxY()) + 1, color)) << name << " bottom";
}

TEST(BoxDrawingTest, EveryBoxIsStrokedInItsColourOnTheRingOutsideIt) {
    struct Case {
        const char* name;
        BrowserBoundingBox box;
        Rect drawnAt;
    };
    BrowserBoundingBox element(ElementType::UIElement, Rect(400, 400, 60, 40), "element",
                               BoxColor::redColor());
    element.frameWebViewCoordinates = Rect(300, 200, 60, 40);
    BrowserBoundingBox ocr(ElementType::OCR, Rect(300, 60, 80, 30), "ocr", BoxColor{0, 0, 1, 1});
    const Case cases[] = {
        {"page box at its frame", htmlBox(Rect(60, 60, 100, 50), BoxColor::greenColor()),
         Rect(60, 60, 100, 50)},
        {"element box at its web-view rectangle", element, Rect(300, 200, 60, 40)},
        {"box without web-view rectangle at its frame", ocr, Rect(300, 60, 80, 30)},
    };
    std::vector<BrowserBoundingBox> boxes;
    for (const auto& c : cases)
        boxes.push_back(c.box);
    const Image picture = throughJpeg(
        annotateImageWithBoxes(Image(640, 480, whiteRgb), boxes, DrawDescriptions::off, DrawNumbers::on, 0));
    ASSERT_EQ(picture.width(), 640);
    ASSERT_EQ(picture.height(), 480);
    for (const auto& c : cases) {
        expectStrokeRing(picture, c.drawnAt, rgb(c.box.color), c.name);
        EXPECT_TRUE(pixelNear(picture, int(c.drawnAt.midX()), int(c.drawnAt.midY()), whiteRgb))
            << c.name << ": the inside stays clear";
    }
    // The element box is not drawn at its screen frame.
    EXPECT_TRUE(pixelNear(picture, 398, 420, whiteRgb));
}

TEST(BoxDrawingTest, NumberTagsGoLeftThenRightAtTheLeftEdgeAndDownAtTheTop) {
    // r grown by 1.5 is R; a tag is as wide as its label plus 8 and ends at R.minX on the left.
    struct Case {
        const char* name;
        Rect box;
        int tagX, tagY;     // a pixel in the tag's label-free margin
        int clearX, clearY; // where the tag would have been under the rule before
    };
    const Case cases[] = {
        {"left of the box, across its top edge", Rect(100, 100, 50, 30), 95, 92, 154, 92},
        {"right of a box at x = 0", Rect(0, 100, 50, 30), 54, 92, 0, 0},
        {"below a box at the top edge", Rect(100, 0, 50, 30), 95, 45, 95, 3},
    };
    for (const auto& c : cases) {
        const Image picture = throughJpeg(annotateImageWithBoxes(Image(300, 200, whiteRgb),
                                                                 {htmlBox(c.box, BoxColor::greenColor())},
                                                                 DrawDescriptions::off, DrawNumbers::on, 0));
        EXPECT_TRUE(pixelNear(picture, c.tagX, c.tagY, {0, 0, 0, 255})) << c.name;
        if (c.clearX || c.clearY)
            EXPECT_TRUE(pixelNear(picture, c.clearX, c.clearY, whiteRgb)) << c.name;
    }
}

TEST(BoxDrawingTest, LabelsAreIdsElseRunningNumbersFromTheFirstNumber) {
    // Unnumbered boxes count from the first number regardless of the ids around them; the label is
    // told apart by its width: "7" is narrower than "12".
    const std::vector<BrowserBoundingBox> boxes{htmlBox(Rect(100, 40, 40, 20), BoxColor::greenColor(), 12),
                                                htmlBox(Rect(100, 120, 40, 20), BoxColor::greenColor())};
    const Image picture = throughJpeg(
        annotateImageWithBoxes(Image(300, 200, whiteRgb), boxes, DrawDescriptions::off, DrawNumbers::on, 7));
    auto tagLeft = [&](int y) {
        int x = 98;
        while (x > 0 && near(picture.pixel(x - 1, y), {0, 0, 0, 255}, 60))
            --x;
        return x;
    };
    const int twoDigits = 98 - tagLeft(38 - 2);
    const int oneDigit = 98 - tagLeft(118 - 2);
    EXPECT_GT(twoDigits, oneDigit);
}

TEST(BoxDrawingTest, ColouredBoxesWrapThePaletteWithTheirLabelColours) {
    std::vector<BrowserBoundingBox> boxes;
    for (int i = 0; i < 13; ++i)
        boxes.push_back(htmlBox(Rect(20 + (i % 7) * 80, 30 + (i / 7) * 100, 60, 50), BoxColor::greenColor()));
    const Image picture = throughJpeg(annotateImageWithColoredBoxes(
        Image(600, 240, greyRgb), boxes, DrawDescriptions::off, DrawNumbers::on, 0));
    const auto& palette = boxPalette();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& r = boxes[i].frame;
        // A 2-pixel line loses some colour to JPEG's chroma subsampling: the nearest palette entry.
        EXPECT_EQ(nearestPaletteEntry(picture.pixel(int(r.minX()) - 2, int(r.midY()))), i % 12)
            << "box " << i;
        // The label tag inside the top-left corner is the box colour with the label in the text colour.
        const Rgba text = rgb(labelTextColor(i));
        bool textSeen = false;
        for (int y = int(r.minY()); y < int(r.minY()) + 14; ++y)
            for (int x = int(r.minX()); x < int(r.minX()) + 16; ++x)
                textSeen = textSeen || near(picture.pixel(x, y), text, 60);
        EXPECT_TRUE(textSeen) << "box " << i << " has no label in its text colour";
    }
    EXPECT_EQ(labelTextColor(12), labelTextColor(0));
    EXPECT_EQ(palette[12 % 12], (BoxColor{1, 0, 0, 1}));
}

TEST(BoxDrawingTest, LabelTextColourFollowsThePalettePosition) {
    const bool whiteAt[12] = {true, true, false, false, true, false, false, true, true, true, false, true};
    for (std::size_t i = 0; i < 24; ++i)
        EXPECT_EQ(labelTextColor(i), whiteAt[i % 12] ? (BoxColor{1, 1, 1, 1}) : (BoxColor{0, 0, 0, 1})) << i;
}

TEST(BoxDrawingTest, BoxesOnlyPictureHoldsItsBoxes) {
    auto plainBox = [](Rect frame) {
        return BrowserBoundingBox(ElementType::HTML, frame, "", BoxColor::redColor());
    };
    struct Case {
        const char* name;
        std::vector<BrowserBoundingBox> boxes;
        int width, height;
    };
    const Case cases[] = {
        {"no box", {}, 100, 100},
        {"one far box", {plainBox(Rect(500, 500, 10, 10))}, 110, 110},
        {"two boxes", {plainBox(Rect(200, 300, 40, 20)), plainBox(Rect(260, 330, 40, 20))}, 200, 150},
    };
    for (const auto& c : cases) {
        const Image picture = renderBoxesImage(c.boxes);
        EXPECT_EQ(picture.width(), c.width) << c.name;
        EXPECT_EQ(picture.height(), c.height) << c.name;
        for (const auto& box : c.boxes) {
            // The box's left edge, shifted by the smallest corner, lies inside the picture.
            double minX = 1e9, minY = 1e9;
            for (const auto& b : c.boxes) {
                minX = std::min(minX, b.frame.minX());
                minY = std::min(minY, b.frame.minY());
            }
            const int x = int(box.frame.minX() - minX) + 50;
            const int y = int(box.frame.midY() - minY) + 50;
            EXPECT_GT(picture.pixel(x, y).a, 200) << c.name;
            EXPECT_EQ(picture.pixel(x + 4, y).a, 0) << c.name << ": inside the box stays blank";
        }
    }
}

} // namespace
} // namespace kv::app
