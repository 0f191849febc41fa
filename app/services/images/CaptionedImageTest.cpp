/*
 * Checks the caption layout by recomputing the expected size from the same TextLayout
 * measurements, then reading the result pixel by pixel. The first test covers geometry with an
 * opaque picture and black on white; the second covers colours, blending and an unchanged source.
 */
#include "app/services/images/CaptionedImage.h"

#include "platform/core/TextLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace kv::app {
namespace {

using platform::Image;
using platform::Rgba;

constexpr Rgba kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255};

// A picture every pixel of which differs from its neighbours, so that any shift or resampling shows.
Image pattern(int width, int height) {
    // The products wrap modulo 256, so red at x = 37 is 259 - 256 = 3. Horizontal neighbours still
    // differ by 7 in red and vertical ones by 13 in green.
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, {uint8_t(x * 7), uint8_t(y * 13), uint8_t(x * y), 255});
    return image;
}

// Compares the whole picture with the part of the canvas whose top left corner is (left, top).
// That part must lie inside the canvas.
bool regionEquals(const Image& canvas, int left, int top, const Image& picture) {
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (canvas.pixel(left + x, top + y) != picture.pixel(x, y))
                return false;
    return true;
}

TEST(AddCaptionToImage, CaptionAboveAndImageCentredAtTheBottom) {
    struct Case {
        const char* name;
        std::string caption;
        int imageWidth, imageHeight;
        double margin;
    };
    const Case cases[] = {
        {"narrow caption: as wide as the image", "Previous state", 512, 384, 8},
        {"wide caption: the image centred under it", "Current state of the page", 40, 30, 8},
        {"empty caption keeps the line height", "", 200, 100, 8},
        {"no margin", "Previous state", 400, 60, 0},
        {"negative margin counts as none", "Previous state", 400, 60, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image picture = pattern(c.imageWidth, c.imageHeight);
        const Image captioned = addCaptionToImage(picture, c.caption, "Sans 32", kBlack, kWhite, c.margin);
        const platform::TextLayout text(c.caption, "Sans 32");
        // The margins in the table are whole numbers, so the conversion to int loses nothing and
        // the height needs no rounding up.
        const int margin = c.margin > 0 ? int(c.margin) : 0;
        const int width = std::max(text.width(), c.imageWidth);
        ASSERT_EQ(captioned.width(), width);
        ASSERT_EQ(captioned.height(), c.imageHeight + text.height() + 2 * margin);
        // This also runs for the empty caption, which must still reserve a full line.
        EXPECT_GT(text.height(), 30);
        // The picture itself, pixel for pixel, centred at the bottom.
        const int left = (width - c.imageWidth) / 2, top = captioned.height() - c.imageHeight;
        EXPECT_TRUE(regionEquals(captioned, left, top, picture));
        // Above it only background and the caption's ink, and ink only within the caption's line.
        int ink = 0;
        // The rows above the picture are margin, text line and margin again. With margin 8, ink is
        // accepted from row 8 up to, but not including, row 8 + text height.
        for (int y = 0; y < top; ++y)
            for (int x = 0; x < width; ++x) {
                const Rgba p = captioned.pixel(x, y);
                if (p == kWhite)
                    continue;
                ++ink;
                EXPECT_TRUE(y >= margin && y < margin + text.height())
                    << "ink outside the caption at " << x << "," << y;
                EXPECT_EQ(p.r, p.g); // grey: black text anti-aliased on white
            }
        // Holds both ways: an empty caption must leave no ink, and a non-empty one must leave
        // some.
        EXPECT_EQ(ink > 0, !c.caption.empty());
        // Beside a narrower image: background.
        if (left > 0)
            EXPECT_EQ(captioned.pixel(left - 1, captioned.height() - 1), kWhite);
    }
}

TEST(AddCaptionToImage, ColoursAndTranslucentImagesAreDrawnOverTheBackground) {
    Image picture(20, 10, Rgba{0, 0, 255, 255});
    picture.setPixel(0, 0, {0, 0, 0, 0}); // transparent: the background shows through
    const Rgba background{10, 200, 10, 255};
    const Image captioned = addCaptionToImage(picture, "A", "Sans 12", Rgba{255, 0, 0, 255}, background, 4);
    const int top = captioned.height() - 10, left = (captioned.width() - 20) / 2;
    // The fully transparent corner contributes nothing under source over, so the background colour
    // must come through exactly; its opaque neighbour must stay pure blue.
    EXPECT_EQ(captioned.pixel(left, top), background);
    EXPECT_EQ(captioned.pixel(left + 1, top), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(captioned.pixel(0, 0), background);
    bool red = false;
    // Glyph edges blend red with the green background, so strong red is looked for by thresholds
    // and not by an exact value. The background, with red 10 and green 200, fails both of them.
    for (int y = 0; y < top; ++y)
        for (int x = 0; x < captioned.width(); ++x)
            red = red || (captioned.pixel(x, y).r > 200 && captioned.pixel(x, y).g < 100);
    EXPECT_TRUE(red);
    EXPECT_EQ(picture.pixel(0, 0), (Rgba{0, 0, 0, 0})) << "the source changed";
}

} // namespace
} // namespace kv::app
