/*
 * Detects screen changes by keeping one reduced capture and comparing the next one with it. A
 * check captures the monitor under the pointer, shrinks it, collects the differing pixels, scales
 * them back to screen size and boxes them into a frame. The results stay in the object until a
 * later check or reset() replaces them, and the getters hand out copies taken under the mutex.
 */
#include "agent/Perception/ScreenManager.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Screenshot.h"
#include "llm/Log.h"
#include "platform/screen/ChangeDetection.h"

#include <algorithm>
#include <chrono>

namespace kv::agent {
namespace {

using llm::printLine;

} // namespace

std::optional<platform::Image> ScreenManager::screenshot() const {
    std::lock_guard lock(mutex_);
    return screenshot_;
}
std::optional<ScreenManager::PixelPoints> ScreenManager::diffPixels() const {
    std::lock_guard lock(mutex_);
    return diffPixels_;
}
bool ScreenManager::changed() const {
    std::lock_guard lock(mutex_);
    return changed_;
}
std::optional<Rect> ScreenManager::changedFrame() const {
    std::lock_guard lock(mutex_);
    return changedFrame_;
}

void ScreenManager::reset() {
    std::lock_guard lock(mutex_);
    screenshot_.reset();
    diffPixels_.reset();
    changed_ = false;
    changedFrame_.reset();
}

// The mutex is held through capture and comparison, so getters on other threads wait until a
// running check ends. It is not recursive: nothing called from here may use the getters or reset()
// of the same object.
void ScreenManager::checkScreenChange(const AgentEnvironment& environment) {
    std::lock_guard lock(mutex_);
    const auto started = std::chrono::steady_clock::now();
    const platform::Image small =
        platform::sampleForChangeDetection(screenshotFull(environment, false), scaleFactor);
    const Rect screenFrame = mouseScreenFrame(environment);
    printLine("screenFrame = " + platform::toString(screenFrame));
    // The first check after construction or reset() has nothing to compare with, so it only stores
    // the baseline and leaves the results untouched.
    if (!screenshot_) {
        screenshot_ = small;
        return;
    }
    // The comparison has to come before screenshot_ is overwritten, otherwise the new capture
    // would be compared with itself.
    auto differences = pixelDifferences(*screenshot_, small, 0.01);
    diffPixels_ = differences;
    screenshot_ = small;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    printLine("Time cost check screen change: " + std::to_string(elapsed) + " seconds");
    // Absent (an image was empty) and empty (no pixel differs) both count as unchanged.
    // changedFrame_ is not written on this path, so read it together with changed().
    if (!differences || differences->empty()) {
        changed_ = false;
        return;
    }
    // Differences are in small-capture coordinates relative to the monitor; they are scaled first,
    // and changedFrame() then adds the monitor's origin. diffPixels_ keeps the scaled points
    // without that origin.
    PixelPoints scaled = scaledSamplePoints(*differences);
    changedFrame_ = changedFrame(scaled, screenFrame.origin);
    diffPixels_ = scaled;
    printLine("Changed detection: new frame: " + platform::toString(changedFrame_));
    changed_ = true;
}

std::optional<ScreenManager::PixelPoints> ScreenManager::pixelDifferences(const platform::Image& older,
                                                                          const platform::Image& newer,
                                                                          double tolerance) {
    if (older.isEmpty() || newer.isEmpty())
        return std::nullopt;
    PixelPoints points;
    for (const auto& p : platform::pixelDifferences(older, newer, tolerance))
        points.emplace_back(p.x, p.y);
    return points;
}

ScreenManager::PixelPoints ScreenManager::scaledSamplePoints(const PixelPoints& points,
                                                             double pixelsPerPoint) {
    // With the default of 1 the factor is 1 / 0.05 = 20, so sample (3, 2) becomes (60, 40); with 2
    // pixels per point it is 10. Zero or negative values count as 1, which avoids a division by
    // zero.
    const double factor = 1.0 / (scaleFactor * (pixelsPerPoint > 0 ? pixelsPerPoint : 1.0));
    PixelPoints scaled;
    scaled.reserve(points.size());
    for (auto [x, y] : points)
        scaled.emplace_back(int(x * factor + 0.5), int(y * factor + 0.5));
    return scaled;
}

std::optional<Rect> ScreenManager::changedFrame(const PixelPoints& points, platform::Point origin) {
    if (points.empty())
        return std::nullopt;
    auto [minX, maxX] =
        std::minmax_element(points.begin(), points.end(), [](auto a, auto b) { return a.first < b.first; });
    auto [minY, maxY] =
        std::minmax_element(points.begin(), points.end(), [](auto a, auto b) { return a.second < b.second; });
    // Points (60, 40) and (100, 80) with origin (1920, 0) give x 1980, y 40, width 40, height 40.
    // A single point gives a frame of zero size.
    return Rect{minX->first + origin.x, minY->second + origin.y, double(maxX->first - minX->first),
                double(maxY->second - minY->second)};
}

ScreenManager& sharedScreenManager() {
    // Constructed on the first call, which C++ makes thread-safe; all callers share this one
    // baseline, so a check by one moves it for the others.
    static ScreenManager manager;
    return manager;
}

} // namespace kv::agent
