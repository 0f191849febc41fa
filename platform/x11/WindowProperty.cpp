/*
 * Reads a window property in one request and hands its value out as numbers, bytes or text. The
 * accessors check the stored format first, so a value of another format comes back empty instead
 * of being misread. A failed request also raises an X error, so callers keep an X11ErrorTrap open
 * around the read.
 */
#include "platform/x11/WindowProperty.h"

namespace kv::platform {

std::vector<unsigned long> WindowProperty::longs() const {
    if (!data || format != 32)
        return {};
    // Xlib stores each 32-bit item in a C long, so three items take 24 bytes where long has 8.
    const auto* items = reinterpret_cast<const unsigned long*>(data.get());
    return {items, items + count};
}

std::optional<unsigned long> WindowProperty::longAt(unsigned long index) const {
    if (!data || format != 32 || index >= count)
        return std::nullopt;
    return reinterpret_cast<const unsigned long*>(data.get())[index];
}

std::vector<std::uint8_t> WindowProperty::bytes() const {
    if (!data || format != 8)
        return {};
    return {data.get(), data.get() + count};
}

std::string WindowProperty::text() const {
    if (!data || format != 8)
        return {};
    return {reinterpret_cast<const char*>(data.get()), count};
}

std::optional<WindowProperty> readWindowProperty(::Display* display, ::Window window, Atom property,
                                                 const WindowPropertyRead& read) {
    WindowProperty result;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, read.maxLongs,
                                          read.after == AfterRead::deleteProperty ? True : False, read.type,
                                          &result.type, &result.format, &result.count, &after, &raw);
    // Ownership passes before the status check, so the buffer is freed on both returns.
    result.data.reset(raw);
    if (status != Success)
        return std::nullopt;
    return result;
}

} // namespace kv::platform
