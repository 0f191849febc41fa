#pragma once
// Catches the X protocol errors of the requests made on one display connection while it lives, instead
// of letting them reach the process's handler (Xlib's default one ends the process).
//
// Xlib's error handler is process-wide. Every trap shares one handler, installed the first time a trap
// opens and never swapped back, so traps on several threads never undo each other; errors that no trap
// takes go on to the handler that was in place before. The open traps are kept by display and request
// serial, so a trap takes only its own connection's errors. Use a connection from one thread at a time.
// Code that swaps Xlib's handler for a while must put back the one it found.

#include "platform/x11/X11TrapRegistry.h"

#include <X11/Xlib.h>

namespace kv::platform {

class X11ErrorTrap {
public:
    explicit X11ErrorTrap(::Display* display, X11Errors takes = X11Errors::any);
    // Syncs with the server first, so the errors of the trap's requests arrive while it is open.
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Syncs with the server, then says whether any request since the trap was set failed.
    bool failed();
    // Syncs with the server; the code of the first error taken (BadWindow, ...), if any.
    std::optional<unsigned char> firstError();

private:
    ::Display* display_;
    X11TrapRegistry::TrapId id_;
};

} // namespace kv::platform
