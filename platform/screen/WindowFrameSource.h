#pragma once
// Frames of one window for a recording: BGRx pixels (blue, green, red, one unused byte), rows top to
// bottom, as the window itself draws them, whatever lies over it on screen.

#include "platform/core/Geometry.h"
#include "platform/screen/ScreenCapture.h"

#include <cstdint>
#include <expected>
#include <vector>

namespace kv::platform {

struct BgrxFrame {
    int width = 0;
    int height = 0;
    int stride = 0; // bytes per row
    std::vector<std::uint8_t> pixels;
};

class WindowFrameSource {
public:
    virtual ~WindowFrameSource() = default;
    // The window's size now.
    virtual Size size() const = 0;
    // Reads the window's pixels (with the pointer drawn where it is) into frame, reusing its memory.
    virtual std::expected<void, CaptureError> grab(BgrxFrame& frame) = 0;
};

} // namespace kv::platform
