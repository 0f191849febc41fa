#pragma once
// Owners for what Xlib hands out: memory freed with XFree (property data, window lists, names), images
// freed with XDestroyImage, and display connections.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace kv::platform {

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data)
            XFree(data);
    }
};

// Memory that Xlib allocated and XFree releases.
template <class T> using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image)
            XDestroyImage(image);
    }
};

using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

struct XModifierKeymapDeleter {
    void operator()(XModifierKeymap* map) const {
        if (map)
            XFreeModifiermap(map);
    }
};

using XModifierKeymapPtr = std::unique_ptr<XModifierKeymap, XModifierKeymapDeleter>;

struct XDisplayCloser {
    void operator()(::Display* display) const {
        if (display)
            XCloseDisplay(display);
    }
};

using XDisplayPtr = std::unique_ptr<::Display, XDisplayCloser>;

} // namespace kv::platform
