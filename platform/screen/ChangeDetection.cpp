/*
 * Finds where two captures differ by comparing small samples of them and scaling the result back
 * up. changedRegion settles empty and differently sized captures itself, shrinks the rest with
 * sampleForChangeDetection and hands both samples to changedRegionOfSamples. That collects the
 * differing pixels through pixelDifferences and turns their bounds into a box in full-size pixels.
 * The functions share no state.
 */
#include "platform/screen/ChangeDetection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kv::platform {

std::vector<PixelPoint> pixelDifferences(const Image& older, const Image& newer, double tolerance) {
    std::vector<PixelPoint> points;
    const int w = std::min(older.width(), newer.width());
    const int h = std::min(older.height(), newer.height());
    // A component difference d/255 counts when d/255 >= tolerance.
    const double threshold = tolerance * 255.0;
    auto a = older.bytes();
    auto b = newer.bytes();
    for (int y = 0; y < h; ++y) {
        // Each image steps by its own width, so rows stay aligned when the widths differ.
        const uint8_t* pa = a.data() + size_t(y) * older.width() * 4;
        const uint8_t* pb = b.data() + size_t(y) * newer.width() * 4;
        for (int x = 0; x < w; ++x, pa += 4, pb += 4) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(int(pa[c]) - int(pb[c])) >= threshold) {
                    points.push_back({x, y});
                    // One differing component is enough; stopping here lists a pixel once.
                    break;
                }
            }
        }
    }
    return points;
}

Image sampleForChangeDetection(const Image& capture, double sampleScale) {
    // At least one pixel remains: 9 pixels at 0.05 give 0.45, which rounds to 0 and is raised to
    // 1.
    const int w = std::max(1, int(std::lround(capture.width() * sampleScale)));
    const int h = std::max(1, int(std::lround(capture.height() * sampleScale)));
    return capture.scaled(w, h);
}

std::optional<Rect> changedRegionOfSamples(const Image& olderSample, const Image& newerSample, Size fullSize,
                                           double tolerance) {
    auto points = pixelDifferences(olderSample, newerSample, tolerance);
    if (points.empty() || newerSample.isEmpty())
        return std::nullopt;
    int minX = points.front().x, maxX = minX, minY = points.front().y, maxY = minY;
    for (const auto& p : points) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Each sample stands for a cell of the full image; the box covers the whole changed cells.
    const double cellW = fullSize.width / newerSample.width();
    const double cellH = fullSize.height / newerSample.height();
    // Rounds outwards when cells are not whole pixels. With 1366 pixels over 68 samples a cell is
    // about 20.09 wide, so a change in column 5 alone spans floor(100.4) = 100 to ceil(120.5) =
    // 121.
    Rect box{std::floor(minX * cellW), std::floor(minY * cellH), 0, 0};
    // The minimum keeps the rounded-up edge from passing the end of the full image.
    box.size.width = std::min(fullSize.width, std::ceil((maxX + 1) * cellW)) - box.origin.x;
    box.size.height = std::min(fullSize.height, std::ceil((maxY + 1) * cellH)) - box.origin.y;
    return box;
}

std::optional<Rect> changedRegion(const Image& older, const Image& newer, const ChangeOptions& options) {
    if (older.isEmpty() || newer.isEmpty())
        return std::nullopt;
    if (older.width() != newer.width() || older.height() != newer.height())
        return Rect{0, 0, double(newer.width()), double(newer.height())};
    // A scale outside (0, 1] falls back to comparing at full size.
    const double scale = options.sampleScale > 0 && options.sampleScale <= 1 ? options.sampleScale : 1.0;
    return changedRegionOfSamples(sampleForChangeDetection(older, scale),
                                  sampleForChangeDetection(newer, scale),
                                  {double(newer.width()), double(newer.height())}, options.tolerance);
}

} // namespace kv::platform
