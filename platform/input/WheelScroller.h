#pragma once
// Pixel scrolling on a wheel that only turns in clicks. X wheels are discrete, so a pixel amount is
// converted with a calibrated pixels-per-click figure and the remainder is carried into the next call,
// so that many small scrolls add up to the right distance.

#include "platform/core/Cancellation.h"
#include "platform/input/InputSink.h"

namespace kv::platform {

enum class ScrollAxis { vertical, horizontal };

class WheelScroller {
public:
    // GTK and web views move about 50 pixels per click.
    static constexpr double defaultPixelsPerWheelClick = 50.0;
    explicit WheelScroller(double pixelsPerWheelClick = defaultPixelsPerWheelClick);

    // Positive amounts move the content down (what is above comes into view: wheel up); negative
    // amounts move it up. Returns the clicks posted. A non-finite or absurd amount is refused and
    // leaves the carried remainder alone. The token is checked before each click.
    InputResult<int> scrollBy(InputSink& sink, double pixels, ScrollAxis axis = ScrollAxis::vertical,
                              const CancellationToken& token = {});

    double carried(ScrollAxis axis = ScrollAxis::vertical) const;
    void reset() { carried_[0] = carried_[1] = 0; }
    double pixelsPerWheelClick() const { return pixelsPerClick_; }

private:
    double pixelsPerClick_;
    double carried_[2] = {0, 0};
};

} // namespace kv::platform
