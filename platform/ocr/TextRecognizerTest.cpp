#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/linux/TesseractRecognizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace kv::platform;

namespace {

TEST(TextRecognizer, BoxesAreNormalisedWithTheOriginAtTheBottomLeft) {
    struct Case {
        Rect pixels;
        Rect normalised;
    };
    const Case cases[] = {
        {{0, 0, 200, 100}, {0, 0, 1, 1}},
        {{0, 0, 100, 10}, {0, 0.9, 0.5, 0.1}},    // top strip of the image
        {{50, 90, 50, 10}, {0.25, 0, 0.25, 0.1}}, // bottom strip
        {{20, 40, 40, 20}, {0.1, 0.4, 0.2, 0.2}},
    };
    for (const auto& c : cases) {
        Rect n = normalizedBottomLeft(c.pixels, 200, 100);
        EXPECT_NEAR(n.origin.x, c.normalised.origin.x, 1e-12);
        EXPECT_NEAR(n.origin.y, c.normalised.origin.y, 1e-12);
        EXPECT_NEAR(n.size.width, c.normalised.size.width, 1e-12);
        EXPECT_NEAR(n.size.height, c.normalised.size.height, 1e-12);
    }
}

TEST(TesseractRecognizer, EveryCallCompletesExactlyOnce) {
    TesseractOptions options;
    options.maxEngines = 1;
    TesseractRecognizer recognizer(options);
    struct Case {
        const char* name;
        Image image;
        RecognitionLevel level;
        bool cancelled;
        std::optional<OcrError> error; // absent: success with no lines
    };
    const Case cases[] = {
        {"empty image", Image{}, RecognitionLevel::fast, false, OcrError::emptyImage},
        {"blank image, fast", Image(320, 200, {255, 255, 255, 255}), RecognitionLevel::fast, false,
         std::nullopt},
        {"blank image, accurate", Image(320, 200, {255, 255, 255, 255}), RecognitionLevel::accurate, false,
         std::nullopt},
        {"cancelled before it starts", Image(320, 200, {255, 255, 255, 255}), RecognitionLevel::fast, true,
         OcrError::cancelled},
    };
    for (const auto& c : cases) {
        std::atomic<int> completions = 0;
        std::promise<RecognitionResult> done;
        CancellationSource source;
        if (c.cancelled)
            source.cancel();
        recognizer.recognizeAsync(
            c.image, c.level,
            [&](RecognitionResult result) {
                if (completions++ == 0)
                    done.set_value(std::move(result));
            },
            source.token());
        RecognitionResult result = done.get_future().get();
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().error, *c.error) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name;
            EXPECT_TRUE(result->empty()) << c.name;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(completions.load(), 1) << c.name;
    }
}

TEST(TesseractRecognizer, ConcurrentCallsShareTheBoundedPool) {
    TesseractOptions options;
    options.maxEngines = 2;
    options.workerThreads = 4;
    TesseractRecognizer recognizer(options);
    constexpr int calls = 8;
    std::atomic<int> completions = 0, successes = 0;
    {
        std::vector<std::future<void>> callers;
        for (int i = 0; i < calls; ++i) {
            callers.push_back(std::async(std::launch::async, [&] {
                auto result =
                    recognizer.recognize(Image(64, 64, {255, 255, 255, 255}), RecognitionLevel::fast);
                ++completions;
                if (result)
                    ++successes;
            }));
        }
    }
    EXPECT_EQ(completions.load(), calls);
    EXPECT_EQ(successes.load(), calls);
}

} // namespace
