/*
 * Runs a fade as a chain of single timers. fadeTo() fixes start, target and length; each timer
 * calls advance(), which applies the eased value and schedules the next step until the length is
 * used up. pending_ is both the timer's handle and the running flag.
 */
#include "app/ui/OpacityFade.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

double easeInOut(double t) {
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

OpacityFade::OpacityFade(TimerSource& timers, std::chrono::milliseconds duration, double initial, Apply apply)
    : timers_(timers), duration_(duration), apply_(std::move(apply)), value_(std::clamp(initial, 0.0, 1.0)),
      from_(value_), to_(value_) {
    apply_(value_);
}

OpacityFade::~OpacityFade() {
    timers_.cancel(pending_);
}

void OpacityFade::fadeTo(double target) {
    target = std::clamp(target, 0.0, 1.0);
    if (target == to_ && (isRunning() || value_ == target))
        return;
    timers_.cancel(pending_);
    pending_ = 0;
    from_ = value_;
    to_ = target;
    elapsed_ = std::chrono::milliseconds(0);
    const double distance = std::abs(to_ - from_);
    // A 400 ms fade from 0.5 to 1 gets 200 ms.
    length_ = std::chrono::milliseconds(std::llround(double(duration_.count()) * distance));
    if (length_ <= std::chrono::milliseconds(0)) {
        set(to_);
        return;
    }
    schedule();
}

void OpacityFade::finish() {
    timers_.cancel(pending_);
    pending_ = 0;
    if (value_ != to_)
        set(to_);
}

void OpacityFade::schedule() {
    pending_ = timers_.start(step, [this] {
        // Cleared first, so that isRunning() is already false when the last step calls apply_.
        pending_ = 0;
        advance();
    });
}

void OpacityFade::advance() {
    elapsed_ += step;
    if (elapsed_ >= length_) {
        set(to_);
        return;
    }
    set(from_ + (to_ - from_) * easeInOut(double(elapsed_.count()) / double(length_.count())));
    schedule();
}

void OpacityFade::set(double value) {
    value_ = value;
    apply_(value_);
}

} // namespace kv::app
