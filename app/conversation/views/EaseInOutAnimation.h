#pragma once
// A value eased from where it is to a target over a fixed time, slow at both ends (the cubic curve
// through (0.42, 0) and (0.58, 1)), in steps of one frame on a timer source: the program's GLib
// timers, or ManualTimers in tests, which finish it at once. A new target starts from the current
// value; going away cancels the pending step. Main thread only.

#include "app/ui/TimerSource.h"

#include <chrono>
#include <functional>

namespace kv::app {

// The ease-in-out curve: 0 at 0, 1 at 1, symmetric about (0.5, 0.5).
double easeInOut(double progress);

class EaseInOutAnimation {
public:
    static constexpr std::chrono::milliseconds defaultDuration{350};
    static constexpr std::chrono::milliseconds step{16};

    // apply gets every new value, the last one being the target.
    EaseInOutAnimation(TimerSource& timers, double initial, std::function<void(double)> apply,
                       std::chrono::milliseconds duration = defaultDuration);
    ~EaseInOutAnimation();
    EaseInOutAnimation(const EaseInOutAnimation&) = delete;
    EaseInOutAnimation& operator=(const EaseInOutAnimation&) = delete;

    void animateTo(double target);
    double value() const { return value_; }
    double target() const { return to_; }
    bool isRunning() const { return timer_ != 0; }

private:
    void advance();

    TimerSource& timers_;
    std::function<void(double)> apply_;
    std::chrono::milliseconds duration_;
    double value_;
    double from_;
    double to_;
    std::chrono::milliseconds elapsed_{0};
    TimerSource::TimerId timer_ = 0;
};

} // namespace kv::app
