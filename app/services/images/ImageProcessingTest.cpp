/*
 * Checks the fitting and the encoding of images against pictures made in code, with no files on
 * disk. A red picture with a blue corner goes through the resize, and pixels at chosen places show
 * whether it was scaled, cropped or misplaced. The encoding tests decode the bytes again and
 * compare them with the canvas the resize gives for the same source, so they rely on the resize
 * tests holding.
 */
#include "app/services/images/ImageProcessing.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::app {
namespace {

using platform::Image;
using platform::Rgba;

constexpr Rgba kRed{220, 30, 30, 255}, kBlue{30, 30, 220, 255}, kOpaqueBlack{0, 0, 0, 255};

// Red with a blue bottom-right quadrant: a crop instead of a scale loses the blue corner.
Image quadrants(int width, int height) {
    Image image(width, height, kRed);
    // The blue part takes the remainder rather than a second half, so odd sizes are covered to the
    // edge: width 5 starts at 2 and is 3 wide.
    image.fillRect(width / 2, height / 2, width - width / 2, height - height / 2, kBlue);
    return image;
}

// Compares channel by channel, alpha included, because scaling and JPEG may shift a colour
// slightly.
bool near(Rgba a, Rgba b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

struct Probe {
    int x, y;
    Rgba expected;
};

TEST(ResizeImageAspectFit, FitsTheSourceIntoTheTopLeftOfABlackCanvas) {
    struct Case {
        const char* name;
        int width, height;
        int pictureWidth, pictureHeight; // of the scaled source on the canvas
    };
    const Case cases[] = {
        {"same aspect, halved: no strip", 1024, 768, 512, 384},
        {"wider: black strip 96 high at the bottom", 1600, 900, 512, 288},
        {"taller: black strip 320 wide on the right", 300, 600, 192, 384},
        {"smaller: enlarged to fill", 256, 192, 512, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image canvas = ImageProcessing::resizeImageAspectFit(quadrants(c.width, c.height), 512, 384);
        ASSERT_EQ(canvas.width(), 512);
        ASSERT_EQ(canvas.height(), 384);
        const int w = c.pictureWidth, h = c.pictureHeight;
        // Places are given relative to the scaled picture. For 1600 × 900, w and h are 512 and
        // 288, so (128, 216) must be red and (384, 216) blue; an unscaled crop would still be red
        // there, since the source's blue starts at (800, 450).
        const Probe probes[] = {
            {0, 0, kRed},
            {w / 4, h * 3 / 4, kRed},
            {w - 1, h - 1, kBlue},
            {w * 3 / 4, h * 3 / 4, kBlue},
            {w * 3 / 4, h / 4, kRed},
        };
        for (const Probe& p : probes)
            EXPECT_TRUE(near(canvas.pixel(p.x, p.y), p.expected, 2)) << p.x << "," << p.y;
        // Everything right of and below the picture is opaque black.
        for (int y = 0; y < 384; ++y)
            for (int x = 0; x < 512; ++x)
                if (x >= w || y >= h)
                    ASSERT_EQ(canvas.pixel(x, y), kOpaqueBlack) << x << "," << y;
    }
}

TEST(ResizeImageAspectFit, SourceWithoutPixelsGivesTheBlackCanvas) {
    // These sources have a zero width or height, so the resize must return before it divides by
    // them.
    for (const Image& source : {Image(), Image(0, 50), Image(50, 0)}) {
        const Image canvas = ImageProcessing::resizeImageAspectFit(source, 512, 384);
        EXPECT_EQ(canvas, Image(512, 384, kOpaqueBlack));
    }
    // A sliver keeps a pixel of its own rather than vanishing.
    const Image sliver = ImageProcessing::resizeImageAspectFit(Image(1, 4000, kRed), 512, 384);
    // The scale is min(512, 0.096) = 0.096, so the width rounds to 0 and the clamp lifts it to 1;
    // column 1 is already background.
    EXPECT_EQ(sliver.pixel(0, 0), kRed);
    EXPECT_EQ(sliver.pixel(1, 0), kOpaqueBlack);
}

TEST(ConvertImageToData, EncodesTheCanvasOrTheImageItself) {
    struct Case {
        const char* name;
        Image image;
        bool resize;
        BitmapFileType type;
        int width, height;
    };
    const Case cases[] = {
        {"resize on, JPEG", quadrants(1600, 900), true, BitmapFileType::jpeg, 512, 384},
        {"resize on, PNG", quadrants(1600, 900), true, BitmapFileType::png, 512, 384},
        {"resize off keeps the size", quadrants(300, 200), false, BitmapFileType::jpeg, 300, 200},
        {"resize off, PNG", quadrants(300, 200), false, BitmapFileType::png, 300, 200},
        {"zero width with resize on: the black canvas", Image(0, 10), true, BitmapFileType::jpeg, 512, 384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture log;
        const auto data = ImageProcessing::convertImageToData(c.image, c.resize, c.type, 1.0);
        ASSERT_TRUE(data);
        // Holds for the zero-width source too: the black canvas has replaced it before the check
        // for missing pixels.
        EXPECT_TRUE(log.lines().empty());
        const auto decoded = Image::decode(*data);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), c.width);
        EXPECT_EQ(decoded->height(), c.height);
        const Image expected = c.resize ? ImageProcessing::resizeImageAspectFit(c.image, 512, 384) : c.image;
        // PNG is lossless, so the whole picture must match. JPEG is not, so one corner pixel is
        // compared, with a tolerance of 8.
        if (c.type == BitmapFileType::png)
            EXPECT_EQ(*decoded, expected);
        else
            EXPECT_TRUE(near(decoded->pixel(c.width - 1, c.height - 1),
                             expected.pixel(c.width - 1, c.height - 1), 8));
    }
    // The factor reaches the encoder.
    const Image photo = quadrants(300, 200);
    EXPECT_LT(ImageProcessing::convertImageToData(photo, false, BitmapFileType::jpeg, 0.1)->size(),
              ImageProcessing::convertImageToData(photo, false, BitmapFileType::jpeg, 1.0)->size());
}

TEST(ConvertImageToData, ImageWithoutPixelsGivesNoValueAndOneErrorLine) {
    for (BitmapFileType type : {BitmapFileType::jpeg, BitmapFileType::png}) {
        // A new capture for each type keeps the first type's line out of the second comparison.
        ScopedLoggerCapture log;
        EXPECT_FALSE(ImageProcessing::convertImageToData(Image(), false, type, 1.0));
        const std::vector<LoggedLine> expected = {
            {LogLevel::error, "Error converting NSImage to bitmap representation"}};
        EXPECT_EQ(log.lines(), expected);
    }
}

} // namespace
} // namespace kv::app
