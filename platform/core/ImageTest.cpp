/*
 * Exercises the raster, its codecs, the reusable JPEG encoder and base 64 on images and bytes
 * built in memory. The PNG round trip is compared for equality, JPEG colours within a tolerance,
 * and uneven scaling against a plain recomputation of the same boxes. Two helpers patch the size
 * in an encoded header, which lets the limit tests claim huge pictures with a few bytes.
 */
#include "platform/core/Image.h"
#include "platform/core/Base64.h"
#include "platform/core/JpegEncoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

namespace kv::platform {
namespace {

// Squares of 8 pixels, white where x / 8 + y / 8 is even: (0, 0) is white, (8, 0) red and (8, 8)
// white again.
Image checkerboard(int w, int h) {
    Image image(w, h, Rgba{255, 255, 255, 255});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x / 8 + y / 8) % 2)
                image.setPixel(x, y, {200, 30, 40, 255});
    return image;
}

TEST(Image, PngRoundTripIsLossless) {
    // 37 x 21 is no multiple of the square size, and the half-transparent pixel would show a codec
    // that lost or altered alpha.
    Image image = checkerboard(37, 21);
    image.setPixel(3, 4, {1, 2, 3, 128});
    for (PngCompression compression : {PngCompression::standard, PngCompression::fast}) {
        auto png = image.encodePng(compression);
        ASSERT_TRUE(png);
        auto back = Image::decode(*png);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, image);
    }
}

TEST(Image, JpegRoundTripKeepsSizeAndColourRoughly) {
    // One flat colour leaves no edges for JPEG to blur, so a small tolerance per channel is
    // enough.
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
    // Passes decode's four-byte PNG test, so the failure comes from libpng reading the header.
    const uint8_t truncatedPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A};
    EXPECT_EQ(Image::decode(truncatedPng).error(), ImageError::decodeFailed);
}

TEST(Image, CropClipsAndScaleAverages) {
    Image image = checkerboard(32, 32);
    EXPECT_EQ(image.cropped(-10, -10, 20, 20).width(), 10);
    // Both corners clamp to column 32, which leaves no width.
    EXPECT_TRUE(image.cropped(40, 0, 5, 5).isEmpty());
    // Two equal rows of black, white, black, white. Each 2 x 2 box sums to 510 per colour channel,
    // and (510 + 2) / 4 is 128.
    Image half =
        Image::fromRgba(4, 2, std::vector<uint8_t>{0,   0,   0,   255, 255, 255, 255, 255, 0,   0,   0,
                                                   255, 255, 255, 255, 255, 0,   0,   0,   255, 255, 255,
                                                   255, 255, 0,   0,   0,   255, 255, 255, 255, 255})
            .scaled(2, 1);
    ASSERT_EQ(half.width(), 2);
    EXPECT_EQ(half.pixel(0, 0).r, 128);
    EXPECT_EQ(image.scaled(64, 64).width(), 64);

    // An uneven ratio: each pixel is the rounded mean of the source pixels its box covers.
    std::vector<uint8_t> ramp;
    // The factors keep the channels within a byte for i up to 34 (red reaches 238), so nothing
    // wraps and no two red values are equal.
    for (int i = 0; i < 7 * 5; ++i)
        ramp.insert(ramp.end(), {uint8_t(i * 7), uint8_t(255 - i * 5), uint8_t(i % 3 * 90), 255});
    const Image source = Image::fromRgba(7, 5, ramp);
    const Image small = source.scaled(3, 2);
    // Restates the bounds that scaled() uses and must change with them: 7 columns to 3 give [0,
    // 2), [2, 4) and [4, 7), and 5 rows to 2 give [0, 2) and [2, 5).
    const auto box = [](int i, int n, int total) {
        const double step = double(total) / n;
        const int from = int(i * step);
        return std::pair{from, std::max(from + 1, std::min(total, int((i + 1) * step)))};
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            const auto [x0, x1] = box(x, 3, 7);
            const auto [y0, y1] = box(y, 2, 5);
            int red = 0, n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx, ++n)
                    red += source.pixel(xx, yy).r;
            EXPECT_EQ(small.pixel(x, y).r, (red + n / 2) / n) << x << "," << y;
        }
}

// Overwrites the size that a PNG's header chunk declares, with the chunk's checksum made right again.
std::vector<uint8_t> pngDeclaring(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    const auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            png[at + i] = uint8_t(value >> (24 - 8 * i));
    };
    put(16, width); // signature (8), length (4), "IHDR" (4)
    put(20, height);
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from offset 12, and is
    // stored right after them at 29. With a stale one libpng would reject the header before the
    // limits were looked at.
    put(29, uint32_t(crc32(0, &png[12], 17)));
    return png;
}

// Overwrites the size in a baseline JPEG's frame header (SOF0).
std::vector<uint8_t> jpegDeclaring(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height) {
    // Starts after the two-byte start marker. Behind the FF C0 pair come two length bytes and one
    // precision byte, so the height is at i + 5 and the width at i + 7; the loop bound keeps those
    // writes inside the file.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

TEST(Image, DecodingChecksTheDeclaredSizeBeforeMakingTheRaster) {
    const Image small = checkerboard(40, 30);
    const std::vector<uint8_t> png = *small.encodePng(), jpeg = *small.encodeJpeg(0.9);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        Image::DecodeLimits limits;
        std::optional<ImageError> error;
    };
    // Limits of {} are the defaults, 16384 each way, so 16385 is the smallest side refused. The 40
    // x 30 cases go over by one on a single side, which shows that each side is checked.
    const Case cases[] = {
        {"PNG at the limits", png, {40, 30}, std::nullopt},
        {"PNG one column too wide", png, {39, 30}, ImageError::tooLarge},
        {"PNG one row too high", png, {40, 29}, ImageError::tooLarge},
        {"JPEG at the limits", jpeg, {40, 30}, std::nullopt},
        {"JPEG too wide", jpeg, {39, 30}, ImageError::tooLarge},
        {"JPEG too high", jpeg, {40, 29}, ImageError::tooLarge},
        // A few bytes that declare a huge picture are refused before gigabytes are asked for.
        {"PNG declaring 100000 x 100000", pngDeclaring(png, 100000, 100000), {}, ImageError::tooLarge},
        {"PNG declaring 16385 x 1", pngDeclaring(png, 16385, 1), {}, ImageError::tooLarge},
        {"JPEG declaring 65000 x 65000", jpegDeclaring(jpeg, 65000, 65000), {}, ImageError::tooLarge},
        {"JPEG declaring 1 x 16385", jpegDeclaring(jpeg, 1, 16385), {}, ImageError::tooLarge},
        {"JPEG cut after its headers",
         std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 3),
         {},
         ImageError::decodeFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = Image::decode(c.bytes, c.limits);
        if (c.error) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), *c.error);
        } else {
            ASSERT_TRUE(decoded) << toString(decoded.error());
            EXPECT_EQ(decoded->width(), 40);
            EXPECT_EQ(decoded->height(), 30);
        }
    }
}

TEST(Image, CopyFromReplacesCoveredPixelsAndClips) {
    Image canvas(6, 4, Rgba{0, 0, 0, 255});
    const Image source(3, 3, Rgba{10, 20, 30, 0}); // transparent: it replaces, it does not blend
    // Source rows 1 and 2 land on canvas rows 0 and 1, and source columns 0 and 1 on canvas
    // columns 4 and 5; the rest is clipped. The probes lie inside and outside that area.
    canvas.copyFrom(source, 4, -1);
    struct Probe {
        int x, y;
        Rgba expected;
    };
    const Probe probes[] = {
        {4, 0, {10, 20, 30, 0}}, {5, 1, {10, 20, 30, 0}}, {3, 0, {0, 0, 0, 255}},
        {4, 2, {0, 0, 0, 255}},  {5, 3, {0, 0, 0, 255}},
    };
    for (const Probe& p : probes)
        EXPECT_EQ(canvas.pixel(p.x, p.y), p.expected) << p.x << "," << p.y;
    Image untouched = canvas;
    // Just past the right edge, just past the left edge, and a source without pixels: x1 <= x0 in
    // these three calls.
    canvas.copyFrom(source, 6, 0);
    canvas.copyFrom(source, -3, 0);
    canvas.copyFrom(Image(), 0, 0);
    EXPECT_EQ(canvas, untouched);
}

TEST(JpegEncoder, ReusedEncoderGivesTheBytesOfAFreshOne) {
    const Image big = checkerboard(300, 200), small = checkerboard(20, 10);
    JpegEncoder reused;
    // Big, then small, then big again: the kept buffer must neither leak old bytes nor be too short.
    for (const Image* image : {&big, &small, &big})
        for (double factor : {1.0, 0.5, 0.1}) {
            auto again = reused.encodeCopy(*image, factor);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, *JpegEncoder().encodeCopy(*image, factor));
        }
    EXPECT_EQ(reused.encodeBase64(small, 0.5), base64Encode(*small.encodeJpeg(0.5)));
    EXPECT_EQ(reused.encode(Image(), 1).error(), ImageError::emptyImage);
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
    // A character outside the alphabet, then data after the padding.
    EXPECT_FALSE(base64Decode("Zm9v!"));
    EXPECT_FALSE(base64Decode("Zg==Zg"));
}

} // namespace
} // namespace kv::platform
