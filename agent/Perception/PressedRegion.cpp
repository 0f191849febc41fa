/*
 * Judges by comparing captures of one fixed region whether a press had a visible effect. The
 * constructor stores a baseline, beforePress() drops it if the region has changed by itself, and
 * changedAndSettled() is then polled. Without a baseline, as after a failed first capture, each
 * poll answers false.
 */
#include "agent/Perception/PressedRegion.h"

#include <algorithm>

namespace kv::agent {

namespace {

// How far from the press point the element's frame is watched, and the square always watched.
constexpr double kReachX = 200, kReachY = 60;
constexpr double kPointReach = 16;

} // namespace

platform::Rect PressedRegion::around(platform::Point point, const std::optional<platform::Rect>& element) {
    const platform::Rect square{point.x - kPointReach, point.y - kPointReach, 2 * kPointReach,
                                2 * kPointReach};
    if (!element || element->isEmpty())
        return square;
    // For a press at (500, 400) this spans x 300 to 700 and y 340 to 460, so a field from x 100 to
    // 1000 is cut to 300 to 700.
    const platform::Rect reach{point.x - kReachX, point.y - kReachY, 2 * kReachX, 2 * kReachY};
    const platform::Rect near = element->intersection(reach);
    return near.isEmpty() ? square : near.unionWith(square);
}

PressedRegion::PressedRegion(std::shared_ptr<platform::ScreenCapture> screen, platform::Rect region)
    : screen_(std::move(screen)), region_(region) {
    baseline_ = look();
}

std::optional<platform::Image> PressedRegion::look() const {
    if (!screen_)
        return std::nullopt;
    auto image = screen_->capture(region_);
    if (!image || image->isEmpty())
        return std::nullopt;
    return std::move(*image);
}

void PressedRegion::beforePress() {
    if (!baseline_)
        return;
    auto now = look();
    if (!now || *now != *baseline_)
        baseline_.reset();
}

bool PressedRegion::changedAndSettled() {
    if (!baseline_)
        return false;
    auto now = look();
    if (!now)
        return false;
    // With a white baseline, the first red look gives false because previous_ is still empty, and
    // a second red look gives true. A failed look has returned above and leaves previous_ as it
    // was.
    const bool settled = *now != *baseline_ && previous_ && *now == *previous_;
    previous_ = std::move(now);
    return settled;
}

} // namespace kv::agent
