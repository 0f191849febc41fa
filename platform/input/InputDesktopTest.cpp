// Synthesised input against the GTK fixture under a real X server.

#include "platform/input/AnimatedMove.h"
#include "platform/input/KeyChord.h"
#include "platform/input/PointerActions.h"
#include "platform/input/TextTyper.h"
#include "platform/input/WheelScroller.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/input/linux/X11KeyboardLayout.h"
#include "platform/ocr/linux/TesseractRecognizer.h"
#include "platform/screen/ChangeDetection.h"
#include "platform/screen/X11ScreenCapture.h"
#include "platform/workspace/linux/X11Workspace.h"
#include "tests/support/Desktop.h"
#include "tests/support/FixtureProcess.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

using namespace kv::platform;
using kv::test::FixtureApp;
using kv::test::FixtureProcess;

namespace {

struct Desk {
    std::unique_ptr<FixtureProcess> fixture = FixtureProcess::startFixture(FixtureApp::gtk3);
    unsigned long window = fixture->waitForWindow("Fixture Window");
    std::unique_ptr<X11InputSink> sink = std::move(X11InputSink::open().value());
    X11ScreenCapture capture = std::move(X11ScreenCapture::open().value());
    std::unique_ptr<X11Workspace> workspace = std::move(X11Workspace::open().value());

    Desk() {
        (void)workspace->activateWindow(window);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The centre of the first word sequence on screen that reads `text` (words of one line).
    std::optional<Point> find(const std::string& text) {
        static TesseractRecognizer recognizer;
        auto screen = capture.captureScreen();
        if (!screen)
            return std::nullopt;
        auto lines = recognizer.recognize(*screen, RecognitionLevel::accurate);
        if (!lines)
            return std::nullopt;
        for (const auto& line : *lines) {
            for (size_t i = 0; i < line.words.size(); ++i) {
                std::string joined;
                for (size_t j = i; j < line.words.size(); ++j) {
                    joined += (j > i ? " " : "") + line.words[j].text;
                    if (joined == text) {
                        Rect box = line.words[i].pixelBox.unionWith(line.words[j].pixelBox);
                        return box.center();
                    }
                }
            }
        }
        return std::nullopt;
    }
};

TEST(InputDesktop, TypesTextWithAccentsIntoTheFocusedEntry) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    TextTyper typer(*desk.sink, nullptr);
    ASSERT_TRUE(typer.type("Hi! é"));
    EXPECT_TRUE(desk.fixture->waitForEvent({{"event", "text"}, {"widget", "Type here"}, {"text", "Hi! é"}}));
    // A symbol the US layout lacks goes through a spare key, which is put back afterwards.
    ASSERT_TRUE(typer.type(" ç€"));
    EXPECT_TRUE(
        desk.fixture->waitForEvent({{"event", "text"}, {"widget", "Type here"}, {"text", "Hi! é ç€"}}));
}

TEST(InputDesktop, ChordsReachTheWindowWithModifiersReleased) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    ASSERT_TRUE(pressChord(*desk.sink, KeyChord{'a', {keysym::Shift_L}}));
    EXPECT_TRUE(desk.fixture->waitForEvent({{"event", "key"}, {"keyval", "A"}, {"modifiers", {"shift"}}}));
    ASSERT_TRUE(tapKey(*desk.sink, 'b'));
    // The next key arrives without Shift: nothing stayed pressed.
    EXPECT_TRUE(desk.fixture->waitForEvent({{"event", "key"}, {"keyval", "b"}, {"state", 0}}));
}

TEST(InputDesktop, ClicksArriveAsSuch) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    auto button = desk.find("Press Me");
    ASSERT_TRUE(button);
    struct Case {
        MouseButton button;
        ClickCount count;
        int xButton;
        int lastCount;
    };
    const Case cases[] = {
        {MouseButton::left, ClickCount::single, 1, 1},
        {MouseButton::right, ClickCount::single, 3, 1},
        {MouseButton::left, ClickCount::twice, 1, 2},
    };
    for (const auto& c : cases) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600)); // past the double-click time
        ASSERT_TRUE(clickAt(*desk.sink, *button, c.button, c.count));
        EXPECT_TRUE(desk.fixture->waitForEvent({{"event", "button-press"},
                                                {"button", c.xButton},
                                                {"count", c.lastCount},
                                                {"widget", "Press Me"}}))
            << toString(c.button);
    }
    EXPECT_TRUE(desk.fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}));
}

TEST(InputDesktop, WheelScrollingMovesTheList) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    // The row list fills the right part of the window.
    auto frame = desk.capture.windowFrame(desk.window);
    ASSERT_TRUE(frame);
    Point row{frame->maxX() - 150, frame->midY()};
    ASSERT_TRUE(desk.sink->moveTo(row));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Rect list{row.x - 120, frame->minY() + 80, 240, frame->height() - 160};
    Image before = *desk.capture.capture(list);
    WheelScroller scroller;
    auto clicks = scroller.scrollBy(*desk.sink, -600); // content moves up: later rows come into view
    ASSERT_TRUE(clicks);
    EXPECT_EQ(*clicks, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(changedRegion(before, *desk.capture.capture(list)));
    EXPECT_FALSE(desk.find("Row 1"));
}

// A clock whose tenth pause is where the user grabs the mouse: the warp lands mid-move however
// loaded the machine is.
class WarpOnTenthPause final : public Clock {
public:
    TimePoint now() const override { return systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override { return systemClock().wallNow(); }
    bool sleepFor(Duration d, const CancellationToken& token) override {
        if (++pauses_ == 10) {
            ::Display* display = XOpenDisplay(nullptr);
            XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 640, 750);
            XSync(display, False);
            XCloseDisplay(display);
            warped = true;
        }
        return systemClock().sleepFor(d, token);
    }
    bool warped = false;

private:
    int pauses_ = 0;
};

TEST(InputDesktop, PointerWarpDuringAMoveIsATakeover) {
    KV_REQUIRE_DESKTOP();
    Desk desk;
    ASSERT_TRUE(desk.sink->moveTo({100, 400}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool cancelling = false;
    WarpOnTenthPause clock;
    MoveOptions slow;
    slow.stepLength = 5;
    slow.pause = std::chrono::milliseconds(5);
    MoveResult result = animatedMove(*desk.sink, clock, {1200, 400}, slow, {}, [&] { cancelling = true; });
    EXPECT_TRUE(clock.warped);
    EXPECT_EQ(result, MoveResult::takenOver);
    EXPECT_TRUE(cancelling);
}

TEST(InputDesktop, KeyboardLayoutOfTheServer) {
    KV_REQUIRE_DESKTOP();
    X11KeyboardLayout layout;
    EXPECT_EQ(layout.layoutName(), "us");
    EXPECT_EQ(layout.languageCode(), "en");
}

} // namespace
