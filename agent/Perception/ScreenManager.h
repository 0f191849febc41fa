#pragma once
// Tells whether the screen changed since the last look: each check captures the display under the
// pointer at 1/20 size and compares it with the capture of the previous check, whoever made it.
// Checks are serialised, and the fields are read under the same lock.

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kv::agent {

struct AgentEnvironment;

using platform::Rect;

class ScreenManager {
public:
    using PixelPoints = std::vector<std::pair<int, int>>;
    static constexpr double scaleFactor = 0.05;

    std::optional<platform::Image> screenshot() const;
    std::optional<PixelPoints> diffPixels() const;
    bool changed() const;
    std::optional<Rect> changedFrame() const;

    // Captures the screen under the environment's pointer and compares it with the last capture.
    void checkScreenChange(const AgentEnvironment& environment);

    // Pixels whose red, green or blue differ by 0.01 or more; absent when an image is empty.
    static std::optional<PixelPoints> pixelDifferences(const platform::Image& older,
                                                       const platform::Image& newer, double tolerance);
    // Small-capture points to screen points: times 1 / (scaleFactor x pixels per point), 20 on X.
    static PixelPoints scaledSamplePoints(const PixelPoints& points, double pixelsPerPoint = 1.0);
    // min/max box of the points moved by origin (width and height max - min); absent for none.
    static std::optional<Rect> changedFrame(const PixelPoints& points, platform::Point origin);

    // Forgets the stored capture and the results (tests).
    void reset();

private:
    mutable std::mutex mutex_;
    std::optional<platform::Image> screenshot_;
    std::optional<PixelPoints> diffPixels_;
    bool changed_ = false;
    std::optional<Rect> changedFrame_;
};

ScreenManager& sharedScreenManager();

} // namespace kv::agent
