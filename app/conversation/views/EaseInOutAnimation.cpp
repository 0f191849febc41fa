#include "app/conversation/views/EaseInOutAnimation.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {

// One coordinate of the cubic Bézier curve from 0 to 1 with inner points a and b, at parameter t.
double bezier(double a, double b, double t) {
    const double u = 1 - t;
    return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

} // namespace

double easeInOut(double progress) {
    const double x = std::clamp(progress, 0.0, 1.0);
    // The curve's x grows with t: find t for x by bisection, then read y.
    double low = 0, high = 1;
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (bezier(0.42, 0.58, mid) < x ? low : high) = mid;
    }
    return bezier(0.0, 1.0, (low + high) / 2);
}

EaseInOutAnimation::EaseInOutAnimation(TimerSource& timers, double initial, std::function<void(double)> apply,
                                       std::chrono::milliseconds duration)
    : timers_(timers), apply_(std::move(apply)), duration_(duration), value_(initial), from_(initial),
      to_(initial) {}

EaseInOutAnimation::~EaseInOutAnimation() {
    timers_.cancel(timer_);
}

void EaseInOutAnimation::animateTo(double target) {
    if (target == to_ && (isRunning() || value_ == target))
        return;
    timers_.cancel(timer_);
    timer_ = 0;
    from_ = value_;
    to_ = target;
    elapsed_ = std::chrono::milliseconds{0};
    if (duration_ <= std::chrono::milliseconds{0}) {
        value_ = to_;
        apply_(value_);
        return;
    }
    timer_ = timers_.start(step, [this] { advance(); });
}

void EaseInOutAnimation::advance() {
    timer_ = 0;
    elapsed_ += step;
    const double progress = std::min(1.0, double(elapsed_.count()) / double(duration_.count()));
    value_ = progress >= 1.0 ? to_ : from_ + (to_ - from_) * easeInOut(progress);
    if (progress < 1.0)
        timer_ = timers_.start(step, [this] { advance(); });
    apply_(value_);
}

} // namespace kv::app
