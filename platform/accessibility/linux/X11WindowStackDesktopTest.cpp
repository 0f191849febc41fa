#include "platform/accessibility/linux/X11WindowStack.h"

#include "tests/support/Desktop.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace kv::platform {
namespace {

int errorsSeen = 0;
int countErrors(Display*, XErrorEvent*) {
    ++errorsSeen;
    return 0;
}

struct DisplayClose {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

// The window stack drops "window vanished" errors of its own calls only: errors of other code still reach
// the handler the process had (ctest runs each test in a process of its own, so no trap has run before).
TEST(X11WindowStackDesktopTest, LeavesTheProcessErrorHandlerInPlace) {
    KV_REQUIRE_DESKTOP();
    std::unique_ptr<Display, DisplayClose> display(XOpenDisplay(nullptr));
    ASSERT_TRUE(display);
    XErrorHandler before = XSetErrorHandler(countErrors);
    {
        X11WindowStack stack;
        ASSERT_TRUE(stack.connected());
        stack.toplevels();
        stack.find(1, "no such window");
        stack.activeWindow();
        // Someone else's failing request: a window that does not exist.
        errorsSeen = 0;
        XWindowAttributes attrs;
        XGetWindowAttributes(display.get(), Window(0x7ffffff1), &attrs);
        XSync(display.get(), False);
        EXPECT_EQ(errorsSeen, 1) << "the error did not reach the process's handler";
        // And while the stack's own calls run on another thread with a trap open on its connection.
        errorsSeen = 0;
        std::jthread reader([&] {
            for (int i = 0; i < 20; ++i)
                stack.toplevels();
        });
        for (int i = 0; i < 20; ++i) {
            XGetWindowAttributes(display.get(), Window(0x7ffffff1), &attrs);
            XSync(display.get(), False);
        }
        reader.join();
        EXPECT_EQ(errorsSeen, 20) << "another connection's errors were taken by the stack's trap";
    }
    // The traps' shared handler stays installed once it is (it passes on to countErrors); anything else
    // goes back.
    if (XErrorHandler current = XSetErrorHandler(before); current != countErrors)
        XSetErrorHandler(current);
}

} // namespace
} // namespace kv::platform
