#pragma once
// Moves a value between 0 and 1 (a widget's opacity, a bar's presence) to a target over a fixed
// duration, eased in and out, in steps of one display frame on the kit's timers. A new target
// starts from where the value stands, taking the share of the duration that its distance needs, so
// a fade reversed half-way takes half the time back. finish() puts the value at its target at once
// (tests with ManualTimers advance time instead, or finish). Main thread only.

#include "app/ui/TimerSource.h"

#include <chrono>
#include <functional>

namespace kv::app {

// Ease-in-out of a time fraction in [0, 1] (0 and 1 stay; outside the range is clamped).
double easeInOut(double t);

class OpacityFade {
public:
    static constexpr std::chrono::milliseconds step{16};

    using Apply = std::function<void(double value)>;

    OpacityFade(TimerSource& timers, std::chrono::milliseconds duration, double initial, Apply apply);
    ~OpacityFade();
    OpacityFade(const OpacityFade&) = delete;
    OpacityFade& operator=(const OpacityFade&) = delete;

    // Starts moving towards target (clamped to [0, 1]); nothing when already there.
    void fadeTo(double target);
    // Puts the value at the target now and stops the steps.
    void finish();

    double value() const { return value_; }
    double target() const { return to_; }
    bool isRunning() const { return pending_ != 0; }

private:
    void schedule();
    void advance();
    void set(double value);

    TimerSource& timers_;
    std::chrono::milliseconds duration_;
    Apply apply_;
    double value_;
    double from_;
    double to_;
    std::chrono::milliseconds length_{0};  // of the running fade
    std::chrono::milliseconds elapsed_{0}; // of the running fade
    TimerSource::TimerId pending_ = 0;
};

} // namespace kv::app
