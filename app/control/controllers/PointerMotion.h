#pragma once
// Moving the real pointer the way a hand would: 10-point steps 1 ms apart along the straight line to
// the target. The user's hand wins: a pointer found more than 10 points off the line disengages the
// motion. A pointer that stops getting closer (the target lies off every screen, or something holds
// the pointer) ends the motion after 50 steps without progress.

#include "agent/Core/OutcomeType.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Geometry.h"
#include "platform/input/InputSink.h"

#include <chrono>

namespace kv::app {

struct PointerMotionLimits {
    double stepLength = 10.0;
    double arrivalDistance = 1.0;
    double disengageDistance = 10.0;
    int stepsWithoutProgress = 50;
    std::chrono::milliseconds pause{1};
};

// success when the pointer arrived within 1 point; canceled when the user took the pointer or the
// token was cancelled; failure when the pointer cannot be read or moved, or stopped getting closer.
agent::OutcomeType slowlyMoveMouseTo(platform::InputSink& input, platform::Clock& clock,
                                     platform::Point target, const platform::CancellationToken& token = {},
                                     const PointerMotionLimits& limits = {});

// The distance from the point to the infinite line through a and b; NaN when a and b coincide.
double distanceToLine(platform::Point point, platform::Point a, platform::Point b);

} // namespace kv::app
