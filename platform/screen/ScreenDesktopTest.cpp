// Screen capture, change detection and text recognition on a real X server with the GTK fixture.

#include "platform/input/PointerActions.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/ocr/linux/TesseractRecognizer.h"
#include "platform/screen/ChangeDetection.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/workspace/linux/X11Workspace.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

using namespace kv::platform;
using kv::test::FixtureApp;
using kv::test::FixtureProcess;

namespace {

struct Desk {
    std::unique_ptr<FixtureProcess> fixture = FixtureProcess::startFixture(FixtureApp::gtk3);
    unsigned long window = fixture->waitForWindow("Fixture Window");
    X11ScreenCapture capture = std::move(X11ScreenCapture::open().value());
    TesseractRecognizer recognizer;

    // Words of one line that read `text`, as a pixel box.
    std::optional<Rect> find(const Image& image, const std::string& text, RecognitionLevel level) {
        auto lines = recognizer.recognize(image, level);
        if (!lines)
            return std::nullopt;
        for (const auto& line : *lines) {
            for (size_t i = 0; i < line.words.size(); ++i) {
                std::string joined;
                for (size_t j = i; j < line.words.size(); ++j) {
                    joined += (j > i ? " " : "") + line.words[j].text;
                    if (joined == text)
                        return line.words[i].pixelBox.unionWith(line.words[j].pixelBox);
                }
            }
        }
        return std::nullopt;
    }

    // The screen once nothing has changed on it for 200 ms: a window manager or a loaded machine may
    // still be drawing focus, hover or a new label when a test step returns.
    Image settledScreen() {
        Image last = *capture.captureScreen();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            Image next = *capture.captureScreen();
            if (!changedRegion(last, next))
                return next;
            last = std::move(next);
        }
        return last;
    }
};

size_t countPixels(const Image& image, bool (*match)(Rgba)) {
    size_t n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += match(image.pixel(x, y));
    return n;
}

TEST(ScreenDesktop, SharedMemoryCaptureEqualsPlainCapture) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    auto plain = X11ScreenCapture::open(CaptureMethod::getImage);
    ASSERT_TRUE(plain);
    ASSERT_EQ(desk.capture.method(), CaptureMethod::sharedMemory);
    ASSERT_EQ(plain->method(), CaptureMethod::getImage);
    for (Rect region : {Rect{0, 0, 1280, 800}, Rect{137, 59, 301, 77}, Rect{1200, 700, 500, 500}}) {
        // The entry's cursor blinks, so two captures can differ by it; one of a few tries matches.
        bool equal = false;
        for (int attempt = 0; attempt < 5 && !equal; ++attempt) {
            auto a = desk.capture.capture(region);
            auto b = plain->capture(region);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->width(), b->width());
            ASSERT_EQ(a->height(), b->height());
            equal = *a == *b;
        }
        EXPECT_TRUE(equal) << toString(region);
    }
    EXPECT_EQ(desk.capture.capture({2000, 2000, 10, 10}).error(), CaptureError::emptyRegion);
}

TEST(ScreenDesktop, WindowCaptureShowsTheWindow) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    auto frame = desk.capture.windowFrame(desk.window);
    ASSERT_TRUE(frame);
    auto image = desk.capture.captureWindow(desk.window);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), int(frame->width()));
    EXPECT_EQ(image->height(), int(frame->height()));
    // The orange overlay button of the fixture.
    EXPECT_GT(countPixels(*image, [](Rgba p) { return p.r > 220 && p.g > 140 && p.g < 190 && p.b < 80; }),
              5000u);
    EXPECT_EQ(desk.capture.captureWindow(0x7ffffff).error(), CaptureError::noSuchWindow);
    auto monitors = desk.capture.monitors();
    ASSERT_FALSE(monitors.empty());
    EXPECT_EQ(monitors.front().bounds, (Rect{0, 0, 1280, 800}));
}

TEST(ScreenDesktop, RecognisesAButtonLabelWithAPlausibleBox) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    auto frame = desk.capture.windowFrame(desk.window);
    auto screen = desk.capture.captureScreen();
    ASSERT_TRUE(frame && screen);
    for (auto level : {RecognitionLevel::accurate, RecognitionLevel::fast}) {
        auto box = desk.find(*screen, "Press Me", level);
        ASSERT_TRUE(box);
        EXPECT_TRUE(frame->contains(*box));
        EXPECT_GT(box->width(), 30);
        EXPECT_LT(box->width(), 120);
        EXPECT_GT(box->height(), 6);
        EXPECT_LT(box->height(), 30);
    }
    auto lines = desk.recognizer.recognize(*screen, RecognitionLevel::accurate);
    ASSERT_TRUE(lines);
    for (const auto& line : *lines) {
        // Normalised boxes have the origin at the bottom left.
        Rect expected = normalizedBottomLeft(line.pixelBox, screen->width(), screen->height());
        EXPECT_NEAR(line.boundingBox.origin.y, expected.origin.y, 1e-9);
        EXPECT_GE(line.boundingBox.minY(), 0);
        EXPECT_LE(line.boundingBox.maxY(), 1 + 1e-9);
    }
}

TEST(ScreenDesktop, ChangeDetectionReportsTheLabelThatChanged) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    auto input = X11InputSink::open();
    auto workspace = X11Workspace::open();
    ASSERT_TRUE(input && workspace);
    // The fixture adds a label a while after it starts, far from the button's row: wait for it.
    ASSERT_TRUE(desk.fixture->waitForEvent({{"event", "late-label"}}));
    (void)(*workspace)->activateWindow(desk.window);
    // An activation drawn between the two pictures would change the whole window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((*workspace)->activeWindow() != std::optional<uint64_t>(desk.window) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ((*workspace)->activeWindow(), std::optional<uint64_t>(desk.window));
    Image screen = desk.settledScreen();
    auto button = desk.find(screen, "Press Me", RecognitionLevel::accurate);
    auto label = desk.find(screen, "Not pressed", RecognitionLevel::accurate);
    ASSERT_TRUE(button && label);
    ASSERT_TRUE((*input)->moveTo(button->center()));
    Image before = desk.settledScreen(); // hover drawn
    ASSERT_TRUE(click(**input, MouseButton::left));
    ASSERT_TRUE(desk.fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));
    Image after = desk.settledScreen();
    auto region = changedRegion(before, after);
    ASSERT_TRUE(region);
    EXPECT_TRUE(region->intersects(*label)) << toString(*region);
    // Only the row of the button and its label changed.
    EXPECT_LT(region->height(), 100) << toString(*region);
    EXPECT_LT(region->width(), 700) << toString(*region);
    EXPECT_FALSE(changedRegion(after, *desk.capture.captureScreen()));
}

} // namespace
