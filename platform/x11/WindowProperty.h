#pragma once
// One read of a window property (XGetWindowProperty) with its data owned.

#include "platform/x11/XPtr.h"

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

enum class AfterRead { keep, deleteProperty };

struct WindowPropertyRead {
    Atom type = AnyPropertyType; // the type asked for; another type reads as no data
    long maxLongs = 65536;       // how much to read, in 32-bit units
    AfterRead after = AfterRead::keep;
};

struct WindowProperty {
    Atom type = None;        // the property's actual type; None when the window has no such property
    int format = 0;          // 8, 16 or 32 bits per item; 0 when there is no data
    unsigned long count = 0; // items read
    XPtr<unsigned char> data;

    bool hasItems() const { return data && count > 0; }
    // The items of a 32-bit property (Xlib hands them out as C longs); empty for other formats.
    std::vector<unsigned long> longs() const;
    // Item index of a 32-bit property, if there is one.
    std::optional<unsigned long> longAt(unsigned long index) const;
    // The items of an 8-bit property; empty for other formats.
    std::vector<std::uint8_t> bytes() const;
    std::string text() const;
};

// Reads property of window; nullopt when the request itself fails (no such window, bad atom).
std::optional<WindowProperty> readWindowProperty(::Display* display, ::Window window, Atom property,
                                                 const WindowPropertyRead& read = {});

} // namespace kv::platform
