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
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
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

// A window of the test's own that counts the key events it gets, and reads the server's clock from
// the times of the events it asks for.
class KeyCounter {
public:
    KeyCounter() : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
        XSelectInput(display_, window_,
                     KeyPressMask | KeyReleaseMask | PropertyChangeMask | StructureNotifyMask |
                         FocusChangeMask);
        XMapRaised(display_, window_);
        clock_ = XInternAtom(display_, "KV_KEY_COUNTER_CLOCK", False);
        waitFor([](const XEvent& e) { return e.type == MapNotify; });
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        waitFor([](const XEvent& e) { return e.type == FocusIn; });
    }
    ~KeyCounter() {
        if (!display_)
            return;
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, savedDelay_, savedInterval_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ready() const { return display_ && focused_; }

    // Makes the server repeat a held key after `delay` ms, every `interval` ms, until this goes.
    void repeatSoon(unsigned delay, unsigned interval) {
        XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &savedDelay_, &savedInterval_);
        XAutoRepeatOn(display_);
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay, interval);
        XSync(display_, False);
    }
    // The server's time now: the time of a property change it reports back.
    Time serverTime() {
        const unsigned char none = 0;
        XChangeProperty(display_, window_, clock_, XA_INTEGER, 8, PropModeReplace, &none, 0);
        Time now = 0;
        waitFor([&](const XEvent& e) {
            if (e.type != PropertyNotify || e.xproperty.atom != clock_)
                return false;
            now = e.xproperty.time;
            return true;
        });
        return now;
    }
    // Waits for the key's next press, or release, and answers its server time.
    Time waitForKey(int type, unsigned keycode) {
        Time at = 0;
        waitFor([&](const XEvent& e) {
            if (e.type != type || e.xkey.keycode != keycode)
                return false;
            at = e.xkey.time;
            return true;
        });
        return at;
    }
    // Takes in what the server sent up to now.
    void settle() { (void)serverTime(); }
    int presses(unsigned keycode) const { return count(KeyPress, keycode); }
    int releases(unsigned keycode) const { return count(KeyRelease, keycode); }
    unsigned keycodeOf(KeySym symbol) const { return XKeysymToKeycode(display_, symbol); }
    // Whether the server repeats the key when it is held.
    bool repeats(unsigned keycode) const {
        XKeyboardState state{};
        XGetKeyboardControl(display_, &state);
        return (state.auto_repeats[keycode / 8] >> (keycode % 8)) & 1;
    }

private:
    // Reads events until one satisfies `done`, counting every key event on the way.
    template <class Done> void waitFor(Done done) {
        XEvent e;
        while (true) {
            XNextEvent(display_, &e);
            if (e.type == KeyPress || e.type == KeyRelease)
                ++keys_[{e.type, e.xkey.keycode}];
            if (e.type == FocusIn)
                focused_ = true;
            if (done(e))
                return;
        }
    }
    int count(int type, unsigned keycode) const {
        auto it = keys_.find({type, keycode});
        return it == keys_.end() ? 0 : it->second;
    }

    Display* display_ = nullptr;
    ::Window window_ = 0;
    Atom clock_ = 0;
    bool focused_ = false;
    unsigned savedDelay_ = 660, savedInterval_ = 40;
    std::map<std::pair<int, unsigned>, int> keys_;
};

// A key the agent holds lands once, however long the server takes between its press and its release:
// with the server's repeat starting after 5 ms, the key is held until the server's own clock has
// passed many repeat intervals, for a held key and for a typed one.
TEST(InputDesktop, AKeyLandsOnceHoweverLongItIsHeld) {
    KV_REQUIRE_DESKTOP();
    KeyCounter window;
    ASSERT_TRUE(window.ready());
    window.repeatSoon(5, 5);
    auto sink = std::move(X11InputSink::open().value());
    const unsigned x = window.keycodeOf(XK_x);

    ASSERT_TRUE(sink->keyDown('x'));
    const Time pressed = window.waitForKey(KeyPress, x);
    while (window.serverTime() < pressed + 100) {
    }
    ASSERT_TRUE(sink->keyUp('x'));
    window.waitForKey(KeyRelease, x);
    window.settle();
    EXPECT_EQ(window.presses(x), 1) << "the held key was repeated";
    EXPECT_EQ(window.releases(x), 1);

    // A typed key lands once too, and is left repeating as it did before, for the user's own keyboard.
    ASSERT_TRUE(sink->typeSymbol('x'));
    sink->endTyping();
    window.waitForKey(KeyRelease, x);
    window.settle();
    EXPECT_EQ(window.presses(x), 2);
    EXPECT_EQ(window.releases(x), 2);
    EXPECT_TRUE(kv::test::eventually([&] { return window.repeats(x); })) << "the key's own repeat is back";
}

TEST(InputDesktop, KeyboardLayoutOfTheServer) {
    KV_REQUIRE_DESKTOP();
    X11KeyboardLayout layout;
    EXPECT_EQ(layout.layoutName(), "us");
    EXPECT_EQ(layout.languageCode(), "en");
}

} // namespace
