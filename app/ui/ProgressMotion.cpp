/*
 * Computes the filled fraction and decides whether a change of value animates.
 */
#include "app/ui/ProgressMotion.h"

#include <cmath>

namespace kv::app {

double progressFraction(double progress, double minimum, double maximum) {
    const double span = maximum - minimum;
    // A NaN bound makes the span NaN, so the finite check covers both bounds.
    if (span == 0 || !std::isfinite(span) || std::isnan(progress))
        return 0;
    return (progress - minimum) / span;
}

bool ProgressMotion::change(double progress) {
    if (progress == progress_)
        return false;
    const bool animate = progress > lastProgress_;
    lastProgress_ = progress_;
    progress_ = progress;
    return animate;
}

} // namespace kv::app
