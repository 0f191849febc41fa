#pragma once
// The open X error traps of the process and which error belongs to which. An error belongs to a trap
// when it comes from the trap's display connection, from a request made since the trap opened (by
// request serial), and is of a kind the trap takes. Thread-safe; knows nothing of Xlib, so it can be
// tested without a display.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::platform {

// The errors a trap takes; the others go on to the process's handler.
enum class X11Errors {
    any,
    // BadWindow, BadMatch, BadDrawable: a window vanished between listing and reading it.
    ofVanishedWindows,
};

class X11TrapRegistry {
public:
    using TrapId = std::uint64_t;

    // A trap on display for the requests from firstSerial on.
    TrapId open(const void* display, unsigned long firstSerial, X11Errors takes);
    void close(TrapId trap);

    // Records the error in every open trap it belongs to (nested traps on one display all see it) and
    // says whether any took it.
    bool claim(const void* display, unsigned long serial, unsigned char errorCode);

    // The first error code recorded in an open trap.
    std::optional<unsigned char> firstError(TrapId trap) const;

private:
    struct Trap {
        TrapId id;
        const void* display;
        unsigned long firstSerial;
        X11Errors takes;
        std::optional<unsigned char> firstError;
    };

    mutable std::mutex mutex_;
    std::vector<Trap> traps_;
    TrapId next_ = 1;
};

} // namespace kv::platform
