#include "platform/core/Image.h"
#include "platform/core/Base64.h"

#include <gtest/gtest.h>

namespace kv::platform {
namespace {

Image checkerboard(int w, int h) {
    Image image(w, h, Rgba{255, 255, 255, 255});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x / 8 + y / 8) % 2)
                image.setPixel(x, y, {200, 30, 40, 255});
    return image;
}

TEST(Image, PngRoundTripIsLossless) {
    Image image = checkerboard(37, 21);
    image.setPixel(3, 4, {1, 2, 3, 128});
    auto png = image.encodePng();
    ASSERT_TRUE(png);
    auto back = Image::decode(*png);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, image);
}

TEST(Image, JpegRoundTripKeepsSizeAndColourRoughly) {
    Image image(64, 48, Rgba{10, 120, 240, 255});
    auto jpeg = image.encodeJpeg(0.9);
    ASSERT_TRUE(jpeg);
    auto back = Image::decode(*jpeg);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 64);
    ASSERT_EQ(back->height(), 48);
    Rgba p = back->pixel(30, 20);
    EXPECT_NEAR(p.r, 10, 6);
    EXPECT_NEAR(p.g, 120, 6);
    EXPECT_NEAR(p.b, 240, 6);
    EXPECT_LT(image.encodeJpeg(0.1)->size(), jpeg->size());
}

TEST(Image, ErrorsAreValues) {
    EXPECT_EQ(Image().encodePng().error(), ImageError::emptyImage);
    EXPECT_EQ(Image().encodeJpeg(1).error(), ImageError::emptyImage);
    const uint8_t junk[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(Image::decode(junk).error(), ImageError::decodeFailed);
    const uint8_t truncatedPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};
    EXPECT_EQ(Image::decode(truncatedPng).error(), ImageError::decodeFailed);
}

TEST(Image, CropClipsAndScaleAverages) {
    Image image = checkerboard(32, 32);
    EXPECT_EQ(image.cropped(-10, -10, 20, 20).width(), 10);
    EXPECT_TRUE(image.cropped(40, 0, 5, 5).isEmpty());
    Image half =
        Image::fromRgba(4, 2, std::vector<uint8_t>{0,   0,   0,   255, 255, 255, 255, 255, 0,   0,   0,
                                                   255, 255, 255, 255, 255, 0,   0,   0,   255, 255, 255,
                                                   255, 255, 0,   0,   0,   255, 255, 255, 255, 255})
            .scaled(2, 1);
    ASSERT_EQ(half.width(), 2);
    EXPECT_EQ(half.pixel(0, 0).r, 128);
    EXPECT_EQ(image.scaled(64, 64).width(), 64);
}

TEST(Base64, KnownVectorsAndRoundTrip) {
    struct Case {
        std::string plain, encoded;
    };
    const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(c.plain.begin(), c.plain.end());
        EXPECT_EQ(base64Encode(bytes), c.encoded);
        auto decoded = base64Decode(c.encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
    }
    EXPECT_FALSE(base64Decode("Zm9v!"));
    EXPECT_FALSE(base64Decode("Zg==Zg"));
}

} // namespace
} // namespace kv::platform
