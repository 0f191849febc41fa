/*
 * Checks the two image encoders with generated noise images. For the base-64 search the expected
 * text of each factor is made separately and compared with the result character by character,
 * along with the one line it prints. The other tests cover input formats, data that cannot be
 * decoded and the file types that have an encoder.
 */
#include "agent/Experimental/ImageUtilities.h"

#include "llm/Log.h"
#include "platform/core/Base64.h"
#include "platform/core/CompressionFactor.h"
#include "platform/core/JpegEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kv::agent {
namespace {

using platform::Image;

// Noise does not compress, so every factor of the ladder gives a strictly shorter text.
Image noise(int width, int height) {
    // The fixed seed gives the same pixels on each run, so the lengths compared below are
    // repeatable.
    std::mt19937 random(7);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    // Bytes 3, 7, 11 and so on are alpha, held at 255 to keep the noise opaque.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = i % 4 == 3 ? 255 : uint8_t(random());
    return Image::fromRgba(width, height, std::move(rgba));
}

struct Ladder {
    std::vector<std::string> texts; // one per factor of the ladder
};

// Encodes at each factor without the function under test, so texts[0] is what pass 1 should return
// and texts[9] what pass 10 should.
Ladder ladderOf(const Image& image) {
    Ladder ladder;
    platform::JpegEncoder encoder;
    for (double factor : platform::jpegFactorLadder())
        ladder.texts.push_back(*encoder.encodeBase64(image, factor));
    return ladder;
}

TEST(CompressImageDataToBase64, StopsAtTheFirstFactorWithinTheLimit) {
    const Image image = noise(160, 120);
    const std::vector<uint8_t> png = *image.encodePng();
    // The expected texts come from the image itself while the function gets its PNG. They can
    // match exactly because PNG loses no pixels.
    const Ladder ladder = ladderOf(image);
    ASSERT_EQ(ladder.texts.size(), 10u);
    // The limits below rely on this order. If two passes had the same length, "one character short
    // of pass 1" would not land on pass 2.
    for (size_t i = 1; i < ladder.texts.size(); ++i)
        ASSERT_LT(ladder.texts[i].size(), ladder.texts[i - 1].size())
            << "the fixture must shrink at every pass";
    // Passes count from 1, as in the case table, so pass 1 reads texts[0].
    const auto length = [&](size_t pass) { return (long long)ladder.texts[pass - 1].size(); };

    struct Case {
        const char* name;
        long long limit;
        int pass; // 0: none fits
        std::string line;
    };
    const Case cases[] = {
        {"fits at once", 1'000'000'000, 1, "Compressed data to base64 using compression factor 1.0"},
        {"the limit is inclusive", length(1), 1, "Compressed data to base64 using compression factor 1.0"},
        {"one character short of pass 1", length(1) - 1, 2,
         "Compressed data to base64 using compression factor 0.9"},
        {"fits at pass 4", length(4), 4,
         "Compressed data to base64 using compression factor 0.7000000000000001"},
        {"fits only at the tenth pass", length(10), 10,
         "Compressed data to base64 using compression factor 0.10000000000000014"},
        // An eleventh pass, at a factor near zero, would fit this: there must be none.
        {"unmeetable", length(10) - 1, 0, "Could not compress to length < " + std::to_string(length(10) - 1)},
        {"zero", 0, 0, "Could not compress to length < 0"},
        {"negative", -5, 0, "Could not compress to length < -5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case holds the output of one call, and comparing it whole also
        // shows that a single line was printed.
        llm::ScopedLogCapture printed;
        const auto text = compressImageDataToBase64(png, c.limit);
        EXPECT_EQ(printed.text(), c.line + "\n");
        if (c.pass == 0) {
            EXPECT_FALSE(text);
        } else {
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, ladder.texts[size_t(c.pass) - 1]);
        }
    }
}

// A JPEG goes in as well as a PNG, and the text that comes back has to decode to an image of the
// original width.
TEST(CompressImageDataToBase64, ReadsJpegAndRefusesWhatIsNoImage) {
    const Image image = noise(40, 30);
    const std::vector<uint8_t> jpeg = *image.encodeJpeg(0.8);
    {
        llm::ScopedLogCapture printed;
        // The limit is far above what 40 by 30 pixels need, so the first factor is enough.
        const auto text = compressImageDataToBase64(jpeg, 1'000'000);
        ASSERT_TRUE(text);
        const auto decoded = Image::decode(*platform::base64Decode(*text));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), 40);
        EXPECT_EQ(printed.text(), "Compressed data to base64 using compression factor 1.0\n");
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    // None of these gets past decoding, so no factor is really tried and the line names the
    // ladder's first, 1.0. The cut JPEG has a valid start, which shows that a good beginning alone
    // is not accepted.
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o'}},
        {"a JPEG cut short", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        llm::ScopedLogCapture printed;
        EXPECT_FALSE(compressImageDataToBase64(c.data, 1'000'000));
        EXPECT_EQ(printed.text(), "Failed to compress data to base64 using compression factor 1.0\n");
    }
}

TEST(CompressedImageData, EncodesPngAndJpegOnly) {
    const Image image = noise(24, 16);
    struct Case {
        const char* name;
        Image image;
        ImageFileType type;
        bool expected;
    };
    // The empty images are paired with supported types, so their failure comes from the image and
    // not from the type.
    const Case cases[] = {
        {"PNG", image, ImageFileType::png, true},
        {"JPEG", image, ImageFileType::jpeg, true},
        {"TIFF", image, ImageFileType::tiff, false},
        {"GIF", image, ImageFileType::gif, false},
        {"empty PNG", Image(), ImageFileType::png, false},
        {"empty JPEG", Image(), ImageFileType::jpeg, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto data = compressedImageData(c.image, c.type, 1.0);
        ASSERT_EQ(data.has_value(), c.expected);
        if (!data)
            continue;
        const auto decoded = Image::decode(*data);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), 24);
        // The pixels are compared for PNG alone, since JPEG changes them even at factor 1.0.
        if (c.type == ImageFileType::png)
            EXPECT_EQ(*decoded, image); // lossless
    }
    // The factor reaches the JPEG encoder.
    EXPECT_LT(compressedImageData(image, ImageFileType::jpeg, 0.1)->size(),
              compressedImageData(image, ImageFileType::jpeg, 1.0)->size());
}

} // namespace
} // namespace kv::agent
