#pragma once
// The pointer as the X server draws it, and painting it into a picture of a web view.

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <optional>

namespace kv::app {

struct CursorImage {
    platform::Image image;   // straight RGBA
    platform::Point hotSpot; // the pixel of the image that sits on the pointer
    platform::Point pointer; // the pointer on the X screen (root coordinates)
};

// The current cursor image and pointer position through XFixes on GTK's X display; none without
// an X display or the extension. Main thread only.
std::optional<CursorImage> readCursorImage();

// The picture with the cursor drawn over it (source over) so that its hot spot lands on `pointer`,
// a position in the picture; nothing is clamped, so a pointer outside shows partly or not at all.
platform::Image paintCursor(const platform::Image& picture, const platform::Image& cursor,
                            platform::Point hotSpot, platform::Point pointer);

} // namespace kv::app
