#pragma once
// Change detection between two captures of the same screen.

#include "platform/core/Geometry.h"
#include "platform/core/Image.h"

#include <optional>
#include <vector>

namespace kv::platform {

struct PixelPoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// Pixels (row by row, over the common area) whose red, green or blue differ by `tolerance` or more,
// colours counted from 0 to 1; alpha is ignored.
std::vector<PixelPoint> pixelDifferences(const Image& older, const Image& newer, double tolerance);

struct ChangeOptions {
    double sampleScale = 0.05; // captures are compared on a grid this much smaller
    double tolerance = 0.01;
};

// The bounding box, in the captures' own pixels, of what differs between two same-size captures:
// both are shrunk by the sample scale (area average), compared, and the changed grid cells are mapped
// back to full size. Absent when nothing changed.
std::optional<Rect> changedRegion(const Image& older, const Image& newer, const ChangeOptions& options = {});

// The same on captures already shrunk by `sampleScale`, sized for a screen of `fullSize`.
std::optional<Rect> changedRegionOfSamples(const Image& olderSample, const Image& newerSample, Size fullSize,
                                           double tolerance);

// The shrunk image used for comparison.
Image sampleForChangeDetection(const Image& capture, double sampleScale);

} // namespace kv::platform
