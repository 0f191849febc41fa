#include "platform/core/CairoCanvas.h"
#include "platform/core/TextLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::platform {
namespace {

TEST(CairoCanvas, ImageRoundTripKeepsOpaqueAndTransparentPixels) {
    Image image(5, 3, Rgba{10, 200, 30, 255});
    image.setPixel(1, 1, {255, 0, 128, 255});
    image.setPixel(2, 2, {0, 0, 0, 0});
    EXPECT_EQ(CairoCanvas(image).toImage(), image);

    // Premultiplication loses precision at low alpha only by rounding.
    Image translucent(1, 1, Rgba{200, 100, 50, 128});
    Rgba back = CairoCanvas(translucent).toImage().pixel(0, 0);
    EXPECT_EQ(back.a, 128);
    EXPECT_LE(std::abs(back.r - 200), 1);
    EXPECT_LE(std::abs(back.g - 100), 1);
    EXPECT_LE(std::abs(back.b - 50), 1);
}

TEST(CairoCanvas, ZeroSizeIsUnusableAndGivesNoPixels) {
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-1, 5}}) {
        CairoCanvas canvas(w, h);
        EXPECT_FALSE(canvas.isValid());
        EXPECT_TRUE(canvas.toImage().isEmpty());
    }
}

TEST(TextLayout, SizeFollowsTextAndFont) {
    const TextLayout empty("", "Sans 12"), one("8", "Sans 12"), three("888", "Sans 12"), big("8", "Sans 32");
    EXPECT_EQ(empty.width(), 0);
    EXPECT_GT(empty.height(), 0); // an empty line keeps its height
    EXPECT_GT(three.width(), 2 * one.width());
    EXPECT_EQ(three.height(), one.height());
    EXPECT_GT(big.height(), 2 * one.height());
    // A point is a pixel: a 12-point line is about 12 to 20 pixels high, not 16 to 26.
    EXPECT_GE(one.height(), 12);
    EXPECT_LE(one.height(), 20);
    // Bytes that are not UTF-8 are laid out with replacement characters rather than refused.
    EXPECT_GT(TextLayout("\xff\xfe", "Sans 12").width(), 0);
}

TEST(TextLayout, DrawsInTheGivenColourWithinItsRectangle) {
    CairoCanvas canvas(Image(60, 40, Rgba{255, 255, 255, 255}));
    const TextLayout text("WWW", "Sans 12");
    text.draw(canvas.context(), 10, 5, TextColor{1, 0, 0, 1});
    const Image drawn = canvas.toImage();
    int red = 0, outside = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            const Rgba p = drawn.pixel(x, y);
            if (p == Rgba{255, 255, 255, 255})
                continue;
            const bool inside = x >= 10 && x < 10 + text.width() && y >= 5 && y < 5 + text.height();
            inside ? ++red : ++outside;
            EXPECT_GT(p.r, 200) << x << "," << y; // red ink, anti-aliased against white
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(outside, 0);
}

} // namespace
} // namespace kv::platform
