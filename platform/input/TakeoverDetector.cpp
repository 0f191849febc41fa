/*
 * Latches a takeover: once check or report sets the flag it stays set, and the callback is not run
 * again.
 */
#include "platform/input/TakeoverDetector.h"

#include <cmath>

namespace kv::platform {

TakeoverDetector::TakeoverDetector(InputSink& sink, double tolerance, Callback onTakeover)
    : sink_(sink), tolerance_(tolerance), onTakeover_(std::move(onTakeover)) {}

bool TakeoverDetector::check() {
    if (tookOver_)
        return true;
    if (!expected_)
        return false;
    auto now = sink_.pointerPosition();
    if (!now)
        return false;
    if (std::hypot(now->x - expected_->x, now->y - expected_->y) > tolerance_)
        report();
    return tookOver_;
}

void TakeoverDetector::report() {
    if (tookOver_)
        return;
    // Set before the callback runs, so a callback that calls check or report returns at once
    // instead of recursing.
    tookOver_ = true;
    if (onTakeover_)
        onTakeover_();
}

} // namespace kv::platform
