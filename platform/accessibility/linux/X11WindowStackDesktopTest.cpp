#include "platform/accessibility/linux/X11WindowStack.h"

#include "tests/support/Desktop.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <memory>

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

// The window stack drops "window vanished" errors of its own calls only: the process's handler stays in
// place, and errors of other code still reach it.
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
        // Our own handler is still the process's after the stack's calls.
        EXPECT_EQ(XSetErrorHandler(countErrors), countErrors);
    }
    XSetErrorHandler(before);
}

} // namespace
} // namespace kv::platform
