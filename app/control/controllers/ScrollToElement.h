#pragma once
// Bringing an accessibility element into the visible part of a tab with wheel events before the
// real pointer clicks it. The pointer is first parked over a visible relative of the element (the
// wheel scrolls what lies under the pointer); then the wheel turns in steps of at most half the
// visible height, halving after every overshoot, until the element's centre meets the visible
// area's vertical centre, the page stops moving, or the user touches the pointer. X wheels turn in
// notches, so each step is converted with a calibrated pixels-per-notch figure (the remainder is
// carried into the next step) and the frame is measured again after every step. A run ends after
// 200 passes at the latest.

#include "agent/Core/OutcomeV2.h"
#include "agent/element/UIElement.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Geometry.h"
#include "platform/input/InputSink.h"
#include "platform/input/WheelScroller.h"

#include <chrono>

namespace kv::app {

struct ScrollLimits {
    int maxPasses = 200;
    std::chrono::milliseconds stepPause{60};
    std::chrono::milliseconds anchorPause{200};
    // How long a page whose element is still out of view is given to take a turn of the wheel
    // before the scroll fails: a guard for a page that cannot move, never a wait for a busy one.
    std::chrono::milliseconds unmovedGuard{5000};
    double pixelsPerNotch = platform::WheelScroller::defaultPixelsPerWheelClick;
};

// success with the element's frame after scrolling as the return value; failure with the reason
// ("user moved mouse", "lost element frame", "Agent cannot scroll to target", "scrolled but webview
// frame does not contain element", or the pass bound); canceled when the token is cancelled.
// root: the screen frame of the area the element is brought into.
agent::OutcomePtr scrollToElement(const agent::UIElement& element, const platform::Rect& root,
                                  platform::InputSink& input, platform::Clock& clock,
                                  const platform::CancellationToken& token = {},
                                  const ScrollLimits& limits = {});

// The vertical step of one pass: the remaining distance, capped at the visible height / divisor.
double scrollStep(double delta, double visibleHeight, double divisor);

} // namespace kv::app
