/*
 * Diverts X errors on one display into a flag for as long as a trap lives, and hands errors of
 * other displays to the handler installed before.
 */
#include "platform/screen/linux/X11ErrorTrap.h"

#include <mutex>

namespace kv::platform {
namespace {

std::recursive_mutex trapMutex;
int trapDepth = 0;
XErrorHandler previousHandler = nullptr;
thread_local bool errorSeen = false;
::Display* trappedDisplay = nullptr;

int recordError(::Display* display, XErrorEvent* event) {
    if (display == trappedDisplay) {
        errorSeen = true;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

} // namespace

X11ErrorTrap::X11ErrorTrap(::Display* display) : display_(display) {
    trapMutex.lock();
    // Errors of earlier requests arrive here, ahead of this trap's reset of the flag.
    XSync(display_, False);
    if (trapDepth++ == 0)
        previousHandler = XSetErrorHandler(recordError);
    trappedDisplay = display_;
    errorSeen = false;
}

X11ErrorTrap::~X11ErrorTrap() {
    // Xlib reports errors late, so the last calls' errors must come in before the handler goes.
    XSync(display_, False);
    if (--trapDepth == 0) {
        XSetErrorHandler(previousHandler);
        trappedDisplay = nullptr;
    }
    trapMutex.unlock();
}

bool X11ErrorTrap::failed() {
    XSync(display_, False);
    return errorSeen;
}

} // namespace kv::platform
