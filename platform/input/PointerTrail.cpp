/*
 * Keeps posted positions in the order recorded, under one mutex, and matches observed positions
 * against them.
 */
#include "platform/input/PointerTrail.h"

#include <cmath>

namespace kv::platform {

void PointerTrail::record(Point posted, TimePoint at) {
    std::lock_guard lock(mutex_);
    entries_.push_back({posted, at});
    while (entries_.size() > options_.capacity ||
           (entries_.size() > 1 && at - entries_.front().at > options_.window))
        entries_.pop_front();
}

bool PointerTrail::explains(Point observed, TimePoint now, double tolerance) const {
    std::lock_guard lock(mutex_);
    const auto near = [&](const Entry& e) {
        return std::hypot(e.point.x - observed.x, e.point.y - observed.y) <= tolerance;
    };
    if (entries_.empty())
        return false;
    // Tested without regard to age, so the last post still matches after the window has passed.
    if (near(entries_.back()))
        return true;
    // Old entries are dropped only when a new one is recorded, so their age has to be checked
    // again here.
    for (const Entry& e : entries_)
        if (now - e.at <= options_.window && near(e))
            return true;
    return false;
}

std::optional<Point> PointerTrail::lastPosted() const {
    std::lock_guard lock(mutex_);
    if (entries_.empty())
        return std::nullopt;
    return entries_.back().point;
}

} // namespace kv::platform
