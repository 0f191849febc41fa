/*
 * Turns pixel amounts into whole wheel clicks and keeps a separate remainder for each axis, slot 0
 * for vertical and slot 1 for horizontal.
 */
#include "platform/input/WheelScroller.h"

#include <cmath>
#include <string>

namespace kv::platform {

// scrollBy divides by this figure, so zero, negative and non-finite values are replaced by the
// default.
WheelScroller::WheelScroller(double pixelsPerWheelClick)
    : pixelsPerClick_(std::isfinite(pixelsPerWheelClick) && pixelsPerWheelClick > 0
                          ? pixelsPerWheelClick
                          : defaultPixelsPerWheelClick) {}

double WheelScroller::carried(ScrollAxis axis) const {
    return carried_[axis == ScrollAxis::vertical ? 0 : 1];
}

InputResult<int> WheelScroller::scrollBy(InputSink& sink, double pixels, ScrollAxis axis,
                                         const CancellationToken& token) {
    constexpr double limit = 1e7;
    if (!std::isfinite(pixels) || std::fabs(pixels) > limit)
        return inputFailure(InputError::invalidArgument, std::to_string(pixels));
    double& carried = carried_[axis == ScrollAxis::vertical ? 0 : 1];
    const double total = carried + pixels;
    // Truncation goes toward zero, so the remainder keeps the sign of the total: at 50 pixels per
    // click, 175 gives 3 clicks and 25, and -60 gives -1 and -10.
    const long clicks = std::lround(std::trunc(total / pixelsPerClick_));
    // Stored before any click is posted, so clicks lost to a cancellation or a sink error are not
    // made up by the next call.
    carried = total - double(clicks) * pixelsPerClick_;
    // With 0 clicks this yields down or right, but the loop then posts nothing.
    const WheelDirection direction = axis == ScrollAxis::vertical
                                         ? (clicks > 0 ? WheelDirection::up : WheelDirection::down)
                                         : (clicks > 0 ? WheelDirection::left : WheelDirection::right);
    const long count = std::labs(clicks);
    for (long i = 0; i < count; ++i) {
        if (token.isCancelled()) {
            // What was not scrolled is dropped, not carried: a cancelled scroll must not resume later.
            return inputFailure(InputError::cancelled,
                                std::to_string(i) + " of " + std::to_string(count) + " clicks");
        }
        if (auto posted = sink.wheel(direction); !posted)
            return std::unexpected(posted.error());
    }
    return int(count);
}

} // namespace kv::platform
