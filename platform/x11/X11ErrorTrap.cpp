/*
 * Routes X errors to the open trap they belong to through one process-wide handler and a shared
 * registry. A trap registers its display and first serial on construction, handleError offers each
 * error to the registry, and firstError reads back what was claimed.
 */
#include "platform/x11/X11ErrorTrap.h"

#include <atomic>
#include <mutex>

namespace kv::platform {
namespace {

// Never destroyed: a trap may still open on another thread while the process exits.
X11TrapRegistry& traps() {
    static auto* registry = new X11TrapRegistry;
    return *registry;
}

std::atomic<XErrorHandler> handlerBefore{nullptr};

int handleError(::Display* display, XErrorEvent* error) {
    if (traps().claim(display, error->serial, error->error_code))
        return 0;
    if (XErrorHandler before = handlerBefore.load())
        return before(display, error);
    return 0;
}

void installHandlerOnce() {
    static std::once_flag installed;
    std::call_once(installed, [] { handlerBefore.store(XSetErrorHandler(handleError)); });
}

} // namespace

X11ErrorTrap::X11ErrorTrap(::Display* display, X11Errors takes) : display_(display) {
    installHandlerOnce();
    // NextRequest is the serial of the request to come: if it is 120, an error from request 119 is
    // not this trap's.
    id_ = traps().open(display_, NextRequest(display_), takes);
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(display_, False);
    traps().close(id_);
}

bool X11ErrorTrap::failed() {
    return firstError().has_value();
}

std::optional<unsigned char> X11ErrorTrap::firstError() {
    XSync(display_, False);
    return traps().firstError(id_);
}

} // namespace kv::platform
