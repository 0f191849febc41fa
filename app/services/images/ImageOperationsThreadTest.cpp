// The image operations keep no shared state and need no main loop: eight threads call all three at
// once and get the results of a single caller. Run it under the sanitizer build.

#include "app/services/images/CaptionedImage.h"
#include "app/services/images/ImageCompression.h"
#include "app/services/images/ImageProcessing.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

using platform::Image;

struct Results {
    std::optional<std::vector<uint8_t>> data;
    std::optional<std::string> text;
    Image captioned;
    friend bool operator==(const Results&, const Results&) = default;
};

Results runAll(const Image& screenshot, const char* caption, long long limit) {
    return {ImageProcessing::convertImageToData(screenshot, true, BitmapFileType::jpeg, 1.0),
            compressImageToBase64(screenshot, limit),
            addCaptionToImage(screenshot, caption, "Sans 32", {0, 0, 0, 255}, {255, 255, 255, 255}, 8)};
}

TEST(ImageOperations, EightThreadsAtOnceGetTheSingleThreadResults) {
    Image screenshot(640, 400, {240, 240, 240, 255});
    for (int y = 10; y < 400; y += 24)
        screenshot.fillRect(20, y, 300 + y % 200, 12, {40, 40, 40, 255});
    const char* captions[] = {"Previous state", "Current state"};
    // A limit that takes several passes of the ladder.
    const long long limit = (long long)compressImageToBase64(screenshot, 1'000'000'000)->size() / 2;
    const Results expected[] = {runAll(screenshot, captions[0], limit),
                                runAll(screenshot, captions[1], limit)};
    ASSERT_TRUE(expected[0].data && expected[0].text);

    ScopedLoggerCapture log;
    std::atomic<int> mismatches{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 3; ++round)
                    if (!(runAll(screenshot, captions[t % 2], limit) == expected[t % 2]))
                        ++mismatches;
            });
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(log.texts(LogLevel::debug).size(), 24u); // one ladder line per call
}

} // namespace
} // namespace kv::app
