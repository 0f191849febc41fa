// The shared X error trap against a real X server: several threads trap errors at once.

// gtest comes before the X headers: X.h defines None as a macro.
#include <gtest/gtest.h>

#include "platform/x11/WindowProperty.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/XPtr.h"
#include "tests/support/Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

const ::Window kNoSuchWindow = 0x7ffffff1;

std::atomic<int> untrappedErrors{0};
int countUntrapped(::Display*, XErrorEvent*) {
    ++untrappedErrors;
    return 0;
}

// Each thread, on its own connection, opens traps over and over, makes one failing and one sound
// request in each, and checks that its trap saw exactly its own failure. A trap that swapped the
// process's handler back while another thread's trap is open would let an error reach Xlib's default
// handler, which ends the process.
TEST(X11ErrorTrapDesktopTest, ThreadsTrapErrorsAtTheSameTime) {
    KV_REQUIRE_DESKTOP();
    struct Worker {
        X11Errors takes;
        int wrong = 0;
    };
    std::vector<Worker> workers = {
        {X11Errors::any}, {X11Errors::ofVanishedWindows}, {X11Errors::any}, {X11Errors::ofVanishedWindows}};
    {
        std::vector<std::jthread> threads;
        for (auto& worker : workers) {
            threads.emplace_back([&worker] {
                XDisplayPtr display(XOpenDisplay(nullptr));
                ASSERT_TRUE(display);
                for (int round = 0; round < 200; ++round) {
                    X11ErrorTrap trap(display.get(), worker.takes);
                    XWindowAttributes attributes{};
                    XGetWindowAttributes(display.get(), DefaultRootWindow(display.get()), &attributes);
                    if (trap.failed())
                        ++worker.wrong; // a sound request reads as failed
                    XGetWindowAttributes(display.get(), kNoSuchWindow, &attributes);
                    if (trap.firstError() != BadWindow)
                        ++worker.wrong;
                }
            });
        }
    }
    for (size_t i = 0; i < workers.size(); ++i)
        EXPECT_EQ(workers[i].wrong, 0) << "worker " << i;
}

// Errors of requests made before the trap opened, of another connection, or of a kind the trap does not
// take go on to the handler the process had before the first trap (ctest runs each test in a process of
// its own).
TEST(X11ErrorTrapDesktopTest, PassesOnTheErrorsItDoesNotTake) {
    KV_REQUIRE_DESKTOP();
    XErrorHandler before = XSetErrorHandler(countUntrapped);
    XDisplayPtr mine(XOpenDisplay(nullptr)), other(XOpenDisplay(nullptr));
    ASSERT_TRUE(mine && other);
    XWindowAttributes attributes{};
    untrappedErrors = 0;
    XMapWindow(mine.get(), kNoSuchWindow); // sent before the trap opens, its error read after
    {
        X11ErrorTrap trap(mine.get(), X11Errors::ofVanishedWindows);
        XGetWindowAttributes(other.get(), kNoSuchWindow, &attributes);
        XSync(other.get(), False);
        XPtr<char> name(XGetAtomName(mine.get(), Atom(0x7ffffff1))); // BadAtom: not a vanished window
        EXPECT_FALSE(trap.failed());
    }
    EXPECT_EQ(untrappedErrors.load(), 3);
    {
        X11ErrorTrap trap(mine.get());
        XGetWindowAttributes(mine.get(), kNoSuchWindow, &attributes);
        EXPECT_TRUE(trap.failed());
    }
    EXPECT_EQ(untrappedErrors.load(), 3);
    if (XErrorHandler current = XSetErrorHandler(before); current != countUntrapped)
        XSetErrorHandler(current); // the traps' handler stays once installed
}

// Reading properties of each format back, a missing one, and one deleted by its reader.
TEST(X11ErrorTrapDesktopTest, ReadsWindowProperties) {
    KV_REQUIRE_DESKTOP();
    XDisplayPtr display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    ::Display* d = display.get();
    ::Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom cardinals = XInternAtom(d, "KV_TEST_CARDINALS", False);
    const Atom text = XInternAtom(d, "KV_TEST_TEXT", False);
    const Atom missing = XInternAtom(d, "KV_TEST_MISSING", False);
    const long values[] = {7, 0x7fffffff, 3};
    XChangeProperty(d, window, cardinals, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values), 3);
    const std::string hello = "héllo";
    XChangeProperty(d, window, text, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hello.data()), int(hello.size()));

    auto numbers = readWindowProperty(d, window, cardinals, {.type = XA_CARDINAL});
    ASSERT_TRUE(numbers);
    EXPECT_EQ(numbers->longs(), (std::vector<unsigned long>{7, 0x7fffffff, 3}));
    EXPECT_EQ(numbers->longAt(2), 3u);
    EXPECT_FALSE(numbers->longAt(3));
    EXPECT_EQ(numbers->text(), "") << "a 32-bit property is no text";

    auto asked = readWindowProperty(d, window, cardinals, {.type = XA_STRING});
    ASSERT_TRUE(asked);
    EXPECT_FALSE(asked->hasItems()) << "another type than asked reads as no data";
    EXPECT_EQ(asked->type, XA_CARDINAL);

    auto none = readWindowProperty(d, window, missing);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->type, None);
    EXPECT_FALSE(none->hasItems());

    auto once = readWindowProperty(d, window, text, {.after = AfterRead::deleteProperty});
    ASSERT_TRUE(once);
    EXPECT_EQ(once->text(), hello);
    EXPECT_EQ(once->bytes().size(), hello.size());
    auto again = readWindowProperty(d, window, text);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->hasItems()) << "the property was deleted by its reader";

    X11ErrorTrap trap(d);
    EXPECT_FALSE(readWindowProperty(d, kNoSuchWindow, text)) << "the request fails for a missing window";
    EXPECT_TRUE(trap.failed());
    XDestroyWindow(d, window);
}

} // namespace
} // namespace kv::platform
