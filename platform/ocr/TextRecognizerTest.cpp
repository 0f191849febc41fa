/*
 * Checks the box conversion by itself, then runs the Tesseract recognizer on blank images and on a
 * picture of four labels. The recognizer tests cover the asynchronous call with its completion,
 * the blocking call at both levels, and several threads using one recognizer or starting their
 * own. Results from other threads come back through futures and atomics, and the assertions are
 * made on the test's own thread.
 */
#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/linux/TesseractRecognizer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

using namespace kv::platform;

namespace {

// Four labels: two on one row far apart, one below, and one in white on a dark panel.
Image labelsImage() {
    std::ifstream in(kv::test::sourceDir() / "platform/ocr/testdata/labels.png", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = Image::decode(bytes);
    // A missing or unreadable file ends up as an empty image, so callers see it as a failed check
    // and not as an exception.
    return image ? *image : Image{};
}

TEST(TextRecognizer, BoxesAreNormalisedWithTheOriginAtTheBottomLeft) {
    struct Case {
        Rect pixels;
        Rect normalised;
    };
    // For the bottom strip, the box ends at row 100 of 100, so y is 1 - 100 / 100 = 0; the top
    // strip ends at row 10 and gives 0.9.
    const Case cases[] = {
        {{0, 0, 200, 100}, {0, 0, 1, 1}},
        {{0, 0, 100, 10}, {0, 0.9, 0.5, 0.1}},    // top strip of the image
        {{50, 90, 50, 10}, {0.25, 0, 0.25, 0.1}}, // bottom strip
        {{20, 40, 40, 20}, {0.1, 0.4, 0.2, 0.2}},
    };
    for (const auto& c : cases) {
        Rect n = normalizedBottomLeft(c.pixels, 200, 100);
        // Compared with a tolerance because fractions such as 0.1 have no exact binary form.
        EXPECT_NEAR(n.origin.x, c.normalised.origin.x, 1e-12);
        EXPECT_NEAR(n.origin.y, c.normalised.origin.y, 1e-12);
        EXPECT_NEAR(n.size.width, c.normalised.size.width, 1e-12);
        EXPECT_NEAR(n.size.height, c.normalised.size.height, 1e-12);
    }
}

TEST(TesseractRecognizer, EveryCallCompletesExactlyOnce) {
    TesseractOptions options;
    // With a single engine, a call that failed to give it back would hold up the cases after it.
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
        // Atomic because the completion may run on a worker thread while this one reads the count.
        std::atomic<int> completions = 0;
        std::promise<RecognitionResult> done;
        CancellationSource source;
        // Cancelled before the call is made, so the outcome does not depend on timing.
        if (c.cancelled)
            source.cancel();
        recognizer.recognizeAsync(
            c.image, c.level,
            [&](RecognitionResult result) {
                // A second set_value would throw inside the completion. Later calls are just
                // counted, and the check at the end of the case reports them.
                if (completions++ == 0)
                    done.set_value(std::move(result));
            },
            source.token());
        // Blocks until the first completion. The callback refers to locals of this loop pass, so
        // the pass must not end before it has run.
        RecognitionResult result = done.get_future().get();
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().error, *c.error) << c.name;
        } else {
            ASSERT_TRUE(result) << c.name;
            EXPECT_TRUE(result->empty()) << c.name;
        }
        // Leaves a moment for a wrong second completion to arrive before the count is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(completions.load(), 1) << c.name;
    }
}

TEST(TesseractRecognizer, SeparateLabelsComeBackAsLinesInReadingOrderWithTheirBoxes) {
    const Image image = labelsImage();
    ASSERT_FALSE(image.isEmpty());
    struct Expected {
        const char* text;
        Point inside; // image pixels, top-left origin
    };
    const Expected expected[] = {
        {"Settings", {60, 33}},
        {"Download folder", {470, 34}},
        {"Privacy and security", {110, 113}},
        {"Network status", {470, 143}},
    };
    TesseractRecognizer recognizer;
    for (RecognitionLevel level : {RecognitionLevel::fast, RecognitionLevel::accurate}) {
        auto lines = recognizer.recognize(image, level);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); ++i) {
            const RecognizedText& line = (*lines)[i];
            EXPECT_EQ(line.text, expected[i].text);
            EXPECT_TRUE(line.pixelBox.contains(expected[i].inside)) << line.text;
            // A box that swallowed neighbouring rows would still contain the point, so its height
            // is limited as well.
            EXPECT_LT(line.pixelBox.height(), 30) << line.text;
            const Rect normal = normalizedBottomLeft(line.pixelBox, image.width(), image.height());
            // Exact equality is meant: the recognizer's box must match the shared conversion to
            // the last bit.
            EXPECT_EQ(line.boundingBox, normal) << line.text;
            EXPECT_GT(line.confidence, 0.5) << line.text;
            std::string joined;
            for (const auto& word : line.words) {
                joined += (joined.empty() ? "" : " ") + word.text;
                // The negative inset grows the line's box by one pixel on each side, so a word may
                // stick out by that much.
                EXPECT_TRUE(line.pixelBox.insetBy(-1, -1).contains(word.pixelBox)) << word.text;
            }
            EXPECT_EQ(joined, line.text);
        }
    }
}

// Recognizers made and warmed on several threads at once: engine start-up touches the engine
// library's process-wide parameters, which ThreadSanitizer reports unless start-ups take turns.
TEST(TesseractRecognizer, RecognizersStartedOnSeveralThreadsAtOnceAllWork) {
    constexpr int threads = 3;
    std::vector<std::future<bool>> started;
    // The async policy forces a thread per task; the default policy could defer the work until
    // get() and run the start-ups one after another.
    for (int i = 0; i < threads; ++i)
        started.push_back(std::async(std::launch::async, [] {
            TesseractOptions options;
            options.maxEngines = 1;
            options.workerThreads = 1;
            TesseractRecognizer recognizer(options);
            // Failures are returned as a bool and asserted by the thread that collects the
            // futures.
            if (!recognizer.warmUp())
                return false;
            auto result = recognizer.recognize(labelsImage(), RecognitionLevel::fast);
            return result && result->size() == 4;
        }));
    for (auto& one : started)
        EXPECT_TRUE(one.get());
}

TEST(TesseractRecognizer, ConcurrentCallsShareTheBoundedPool) {
    TesseractOptions options;
    // Fewer engines than workers, and fewer workers than the eight calls, so callers have to wait
    // for an engine.
    options.maxEngines = 2;
    options.workerThreads = 4;
    TesseractRecognizer recognizer(options);
    const Image image = labelsImage();
    constexpr int calls = 8;
    std::atomic<int> completions = 0, successes = 0;
    {
        // The destructor of a future from std::async waits for its task. Leaving this block
        // therefore joins all the callers, and the counts below are final.
        std::vector<std::future<void>> callers;
        for (int i = 0; i < calls; ++i) {
            callers.push_back(std::async(std::launch::async, [&] {
                auto result = recognizer.recognize(image, RecognitionLevel::fast);
                // Counted whatever the result, so a call that returned a failure can be told from
                // one that never returned normally.
                ++completions;
                if (result && result->size() == 4)
                    ++successes;
            }));
        }
    }
    EXPECT_EQ(completions.load(), calls);
    EXPECT_EQ(successes.load(), calls);
}

} // namespace
