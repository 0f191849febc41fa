/*
 * Checks the compression functions against JPEGs made directly with JpegEncoder, comparing both
 * the returned bytes and the exact log lines. Seeded noise gives images whose sizes fall
 * predictably with the factor, and limits are derived from measured sizes so that each case ends
 * at a known pass. A logger capture surrounds the calls whose log lines are checked.
 */
#include "app/services/images/ImageCompression.h"

#include "app/services/Logger.h"
#include "platform/core/Base64.h"
#include "platform/core/CompressionFactor.h"
#include "platform/core/JpegEncoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using platform::Image;

// Noise does not compress: each lower factor gives strictly fewer bytes.
Image noise(int width, int height) {
    // The fixed seed gives the same pixels on each call, so two images of equal size are
    // identical. Every fourth byte is alpha and is set to 255, which keeps the image opaque.
    std::mt19937 random(11);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = i % 4 == 3 ? 255 : uint8_t(random());
    return Image::fromRgba(width, height, std::move(rgba));
}

// The reference encoding, made with a new encoder each time. The result is dereferenced unchecked,
// so the image must be one that encodes.
std::vector<uint8_t> jpegAt(const Image& image, double factor) {
    return *platform::JpegEncoder().encodeCopy(image, factor);
}

std::string sizeText(const std::vector<uint8_t>& data) {
    return std::to_string(data.size());
}

TEST(CompressImageToBase64, ReturnsTheFirstLadderTextWithinTheLimit) {
    const Image image = noise(160, 120);
    std::vector<std::string> texts;
    // Each reference text comes from its own encoder, whereas the function under test reuses one.
    // Equal texts therefore also show that earlier passes leave no trace in later ones.
    for (double factor : platform::jpegFactorLadder())
        texts.push_back(*platform::JpegEncoder().encodeBase64(image, factor));
    ASSERT_EQ(texts.size(), 10u);
    // Strict shrinking makes the expected pass unambiguous: a limit equal to the length of text 4
    // shuts out texts 1 to 3.
    for (size_t i = 1; i < texts.size(); ++i)
        ASSERT_LT(texts[i].size(), texts[i - 1].size());
    // Passes count from 1, so pass 4 is texts[3].
    const auto length = [&](int pass) { return (long long)texts[size_t(pass) - 1].size(); };

    struct Case {
        const char* name;
        Image image;
        long long limit;
        int pass; // 0: nothing fits
        std::string line;
    };
    // The limits sit on the boundaries: exactly the tenth length still fits, and one character
    // less fits nothing.
    const Case cases[] = {
        {"fits at pass 1", image, 5'000'000, 1, "Compressed image with compression factor 1.0."},
        {"the limit is inclusive", image, length(1), 1, "Compressed image with compression factor 1.0."},
        {"fits at pass 4", image, length(4), 4,
         "Compressed image with compression factor 0.7000000000000001."},
        {"fits at the tenth pass", image, length(10), 10,
         "Compressed image with compression factor 0.10000000000000014."},
        {"never fits", image, length(10) - 1, 0,
         "Could not compress image to less than " + std::to_string(length(10) - 1) + "."},
        {"no pixels: every pass fails", Image(), 5'000'000, 0,
         "Could not compress image to less than 5000000."},
        {"negative limit", image, -1, 0, "Could not compress image to less than -1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture log;
        const auto text = compressImageToBase64(c.image, c.limit);
        const std::vector<LoggedLine> expected = {{LogLevel::debug, c.line}};
        // The whole log is compared, so a pass that fails or is too long must not write a line of
        // its own.
        EXPECT_EQ(log.lines(), expected);
        if (c.pass == 0) {
            EXPECT_FALSE(text);
        } else {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, texts[size_t(c.pass) - 1]);
        }
    }
}

TEST(CompressImage, HalvesTheFactorUntilTheDataFitsOrStopsShrinking) {
    const Image image = noise(200, 150);
    const auto full = jpegAt(image, 1.0), half = jpegAt(image, 0.5), quarter = jpegAt(image, 0.25);
    // These two checks make the quarter-size budget below need exactly two halvings, since the
    // half-factor data is still too large.
    ASSERT_GT(full.size(), half.size());
    ASSERT_GT(half.size(), quarter.size());
    const std::string max = "9223372036854775807";
    {
        SCOPED_TRACE("fits at once: no line");
        ScopedLoggerCapture log;
        EXPECT_EQ(compressImage(image, 1.0), full);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        SCOPED_TRACE("exactly the factor-1.0 size fits");
        ScopedLoggerCapture log;
        // Dividing by 1024 × 1024, a power of two, is exact in a double. Multiplying back gives
        // the same byte count, and truncation cannot lose a byte.
        EXPECT_EQ(compressImage(image, double(full.size()) / (1024 * 1024)), full);
        EXPECT_TRUE(log.lines().empty());
    }
    {
        SCOPED_TRACE("fits after two halvings");
        ScopedLoggerCapture log;
        const std::string target = sizeText(quarter);
        EXPECT_EQ(compressImage(image, double(quarter.size()) / (1024 * 1024)), quarter);
        // Each pass logs two lines before encoding, so the sizes in them belong to the data of the
        // pass before. The first has no predecessor and shows the 64-bit maximum.
        const std::vector<LoggedLine> expected = {
            {LogLevel::debug,
             "Previous size: " + max + " | current size: " + sizeText(full) + " | target size: " + target},
            {LogLevel::debug, "Current size: " + sizeText(full) + " | compression factor: 0.5"},
            {LogLevel::debug, "Previous size: " + sizeText(full) + " | current size: " + sizeText(half) +
                                  " | target size: " + target},
            {LogLevel::debug, "Current size: " + sizeText(half) + " | compression factor: 0.25"},
            {LogLevel::debug, "Compressed image with compression factor 0.25. Final size: " + target},
        };
        EXPECT_EQ(log.lines(), expected);
    }
}

// The result of one run and its lines of each level.
struct Compressed {
    std::optional<std::vector<uint8_t>> data;
    std::vector<std::string> debug, errors;
};

// The capture starts before the call and is read after it, so the lines belong to this run alone.
// Splitting them by level lets a test demand no errors without listing the debug lines.
Compressed run(const Image& image, double megabytes) {
    ScopedLoggerCapture log;
    Compressed r;
    r.data = compressImage(image, megabytes);
    r.debug = log.texts(LogLevel::debug);
    r.errors = log.texts(LogLevel::error);
    return r;
}

TEST(CompressImage, UnreachableBudgetsReturnTheLastDataWithoutAnError) {
    const Image image = noise(120, 90);
    const Compressed zero = run(image, 0);
    ASSERT_TRUE(zero.data);
    EXPECT_TRUE(zero.errors.empty());
    // One pass writes two lines and the end adds a third, so three is the minimum and the two
    // lines read below exist.
    ASSERT_GE(zero.debug.size(), 3u);
    // It ran until halving stopped shrinking: the final data is no smaller than the size before it.
    const std::string last = zero.debug.back(), beforeLast = zero.debug[zero.debug.size() - 2];
    ASSERT_EQ(last.rfind("Compressed image with compression factor ", 0), 0u) << last;
    // 14 is the length of ". Final size: ", so the rest of the line is the number.
    EXPECT_EQ(last.substr(last.find(". Final size: ") + 14), sizeText(*zero.data));
    // stoll stops at the first character that is not part of the number, here the space before the
    // bar.
    const auto currentSize = std::stoll(beforeLast.substr(std::string("Current size: ").size()));
    EXPECT_GE((long long)zero.data->size(), currentSize);
    // The factor printed last is the one whose JPEG was returned.
    const auto factorAt = last.find("factor ") + 7;
    const double factor = std::stod(last.substr(factorAt, last.find(". Final") - factorAt));
    EXPECT_EQ(*zero.data, jpegAt(image, factor));

    struct Case {
        const char* name;
        double megabytes;
        const char* target;
    };
    // A one-byte budget is as unreachable as zero, so every case must go through the same passes
    // as the zero run. Only the target in the log differs.
    const Case cases[] = {
        {"one byte", 1.0 / (1024 * 1024), "1"},
        {"NaN counts as 0", std::nan(""), "0"},
        {"negative counts as 0", -2, "0"},
        {"below one byte truncates to 0", 0.5 / (1024 * 1024), "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Compressed r = run(image, c.megabytes);
        EXPECT_EQ(r.data, zero.data);
        EXPECT_TRUE(r.errors.empty());
        ASSERT_EQ(r.debug.size(), zero.debug.size());
        // The target ends the first line of each pass, so the first debug line shows how the
        // budget was converted.
        EXPECT_TRUE(r.debug[0].ends_with(std::string("| target size: ") + c.target)) << r.debug[0];
    }
}

TEST(CompressImage, BudgetsBeyondSixtyFourBitsTakeTheFullQualityData) {
    const Image image = noise(60, 40);
    // 9e12 megabytes is about 9.44e18 bytes, just past the 64-bit limit of about 9.22e18; 1e300
    // stays finite but is far beyond it.
    for (double megabytes : {std::numeric_limits<double>::infinity(), 1e300, 9e12}) {
        const Compressed r = run(image, megabytes);
        EXPECT_EQ(r.data, jpegAt(image, 1.0)) << megabytes;
        EXPECT_TRUE(r.debug.empty());
        EXPECT_TRUE(r.errors.empty());
    }
}

TEST(CompressImage, ImageWithoutPixelsCannotBeSized) {
    // The first encoding already fails, so the error is the only line and no pass is logged.
    const Compressed r = run(Image(), 0.1);
    EXPECT_FALSE(r.data);
    EXPECT_EQ(r.errors, std::vector<std::string>{"Failed to get current image size."});
    EXPECT_TRUE(r.debug.empty());
    EXPECT_FALSE(jpegRepresentation(Image(), 1.0));
    // Both calls to noise(8, 8) build the same image, so the bytes can be compared directly.
    EXPECT_EQ(jpegRepresentation(noise(8, 8), 0.4), jpegAt(noise(8, 8), 0.4));
}

TEST(ConvertToJPEG, ReadsPngAndJpegFilesAndRefusesOtherBytes) {
    const Image image = noise(64, 48);
    const std::vector<uint8_t> png = *image.encodePng(), jpeg = jpegAt(image, 0.9);
    // A PNG whose header declares 70000 × 70000 pixels, with a good checksum: refused unallocated.
    std::vector<uint8_t> huge = png;
    // In a PNG the width starts at byte 16 and the height at byte 20, both big-endian. 70000 is
    // 0x00011170, so each becomes 00 01 11 70.
    for (int i = 0; i < 4; ++i)
        huge[16 + i] = huge[20 + i] = uint8_t(70000u >> (24 - 8 * i));
    // The header chunk's checksum covers its 4-byte type and 13 data bytes, 17 in all from byte
    // 12, and is stored at byte 29. Without renewing it, the file could be refused for a bad
    // checksum and the size would go untested.
    const uLong crc = crc32(0, &huge[12], 17);
    for (int i = 0; i < 4; ++i)
        huge[29 + i] = uint8_t(crc >> (24 - 8 * i));

    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        std::optional<std::string> error;
    };
    // The shortened PNG keeps 40 bytes: the complete 33-byte signature and header, then only 7
    // bytes of what follows.
    const Case cases[] = {
        {"PNG", png, std::nullopt},
        {"JPEG", jpeg, std::nullopt},
        {"garbage",
         {'G', 'I', 'F', '8', '9', 'a', 0, 1},
         "Failed to create image or get bitmap representation"},
        {"empty", {}, "Failed to create image or get bitmap representation"},
        {"PNG cut short", std::vector<uint8_t>(png.begin(), png.begin() + 40),
         "Failed to create image or get bitmap representation"},
        {"PNG declaring a huge size", huge, "Failed to create image or get bitmap representation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture log;
        const auto text = convertToJPEG(c.data, 0.3);
        if (c.error) {
            EXPECT_FALSE(text);
            EXPECT_EQ(log.lines(), (std::vector<LoggedLine>{{LogLevel::error, *c.error}}));
            continue;
        }
        ASSERT_TRUE(text);
        EXPECT_TRUE(log.lines().empty());
        // The expected text is built from the decoded file and not from the noise, because the
        // JPEG case has already lost detail at factor 0.9.
        EXPECT_EQ(*text, platform::base64Encode(jpegAt(*Image::decode(c.data), 0.3)));
    }
}

} // namespace
} // namespace kv::app
