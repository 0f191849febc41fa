#pragma once
// The pointer positions the program itself posted, with the time of each: what lets a watcher of
// the pointer tell the program's own motion from the user's hand. A position counts as the
// program's own when it lies within a tolerance of one posted inside the time window (or of the
// last one posted, where the pointer rests until something moves it). Thread-safe.

#include "platform/core/Clock.h"
#include "platform/core/Geometry.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kv::platform {

struct PointerTrailOptions {
    // How long a posted position explains what the pointer reads (delivery lags behind posting).
    std::chrono::milliseconds window{2000};
    // At most this many positions are kept (the oldest go first).
    std::size_t capacity = 512;
};

class PointerTrail {
public:
    using TimePoint = Clock::TimePoint;

    explicit PointerTrail(PointerTrailOptions options = {}) : options_(options) {}

    void record(Point posted, TimePoint at);
    // Whether the observed position is within `tolerance` of the last position posted, or of one
    // posted at most the window before `now`.
    bool explains(Point observed, TimePoint now, double tolerance) const;
    std::optional<Point> lastPosted() const;

private:
    struct Entry {
        Point point;
        TimePoint at;
    };
    PointerTrailOptions options_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

} // namespace kv::platform
