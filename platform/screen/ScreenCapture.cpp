/*
 * Words capture errors for messages and picks a monitor for a point, falling back when no bounds
 * hold it.
 */
#include "platform/screen/ScreenCapture.h"

namespace kv::platform {

std::string toString(CaptureError error) {
    switch (error) {
    case CaptureError::noDisplay:
        return "no X display is available";
    case CaptureError::captureFailed:
        return "the screen could not be captured";
    case CaptureError::emptyRegion:
        return "the region to capture is empty";
    case CaptureError::noSuchWindow:
        return "the window does not exist";
    }
    // Reached only by a value that is none of the enumerators.
    return "capture error";
}

Monitor monitorAt(const std::vector<Monitor>& monitors, Point point) {
    for (const auto& m : monitors) {
        if (m.bounds.contains(point))
            return m;
    }
    // A second pass, so a primary monitor listed early cannot win over a later one holding the
    // point.
    for (const auto& m : monitors) {
        if (m.primary)
            return m;
    }
    return monitors.empty() ? Monitor{} : monitors.front();
}

} // namespace kv::platform
