#pragma once
// Screen capture and display geometry. Rectangles are root-window pixels, top-left origin
// (one pixel per point on X).

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace kv::platform {

enum class CaptureError { noDisplay, captureFailed, emptyRegion, noSuchWindow };
std::string toString(CaptureError error);

// One display (an X monitor).
struct Monitor {
    std::string name;
    Rect bounds;
    Rect workArea; // bounds minus panels and docks
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

using WindowId = uint64_t;

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The region clipped to the screen; `emptyRegion` when nothing is left.
    virtual std::expected<Image, CaptureError> capture(const Rect& region) = 0;
    virtual std::expected<Image, CaptureError> captureScreen() = 0;
    // One top-level window as it shows on screen.
    virtual std::expected<Image, CaptureError> captureWindow(WindowId window) = 0;
    virtual std::expected<Rect, CaptureError> windowFrame(WindowId window) = 0;
    // Never empty: without monitor information the whole screen is one monitor.
    virtual std::vector<Monitor> monitors() = 0;
};

// The monitor that holds the point, else the primary one, else the first.
Monitor monitorAt(const std::vector<Monitor>& monitors, Point point);

} // namespace kv::platform
