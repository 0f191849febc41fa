#pragma once
// Moves the pointer along a straight line in small steps, as a hand would, and watches for the
// user taking the pointer back: a pointer found more than `deviation` away both from where the move
// started and from each of the last steps it posted is the user's hand, reported through the
// callback (the run owner sets its cancellation flag there). The steps are spaced along the planned
// line from the start, so rounding each to whole pixels never adds up to a drift.

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/input/InputSink.h"

#include <chrono>
#include <functional>

namespace kv::platform {

enum class MoveResult { arrived, takenOver, cancelled, failed };
std::string toString(MoveResult result);

struct MoveOptions {
    double stepLength = 10.0;
    double arrivalDistance = 1.0;
    double deviation = 10.0;
    std::chrono::milliseconds pause{1};
    // Bounds the loop when posted motion never reaches the pointer (input not delivered).
    int maxSteps = 2000;
};

// Every step measures the real pointer, never the last posted position.
MoveResult animatedMove(InputSink& sink, Clock& clock, Point target, const MoveOptions& options,
                        const CancellationToken& token, const std::function<void()>& onTakeover);

// Distance from p to the infinite line through a and b; the distance to a when a and b coincide.
double distanceToLine(Point p, Point a, Point b);

} // namespace kv::platform
