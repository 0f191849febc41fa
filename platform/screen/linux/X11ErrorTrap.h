#pragma once
// Catches X protocol errors of the calls made while it lives, instead of the default handler's exit.
// Xlib's handler is process-wide: the trap swaps it in under a global lock and swaps it back.

#include <X11/Xlib.h>

namespace kv::platform {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(::Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Syncs with the server, then says whether any call since the trap was set failed.
    bool failed();

private:
    ::Display* display_;
};

} // namespace kv::platform
