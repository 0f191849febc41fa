#include "app/control/controllers/PointerMotion.h"

#include "app/services/Logger.h"

#include <algorithm>
#include <cmath>

namespace kv::app {
namespace {

double distance(platform::Point a, platform::Point b) {
    return std::hypot(b.x - a.x, b.y - a.y);
}

} // namespace

double distanceToLine(platform::Point point, platform::Point a, platform::Point b) {
    const double length = distance(a, b);
    return std::abs((b.x - a.x) * (a.y - point.y) - (a.x - point.x) * (b.y - a.y)) / length;
}

agent::OutcomeType slowlyMoveMouseTo(platform::InputSink& input, platform::Clock& clock,
                                     platform::Point target, const platform::CancellationToken& token,
                                     const PointerMotionLimits& limits) {
    using agent::OutcomeType;
    auto start = input.pointerPosition();
    if (!start)
        return OutcomeType::failure;
    double closest = distance(*start, target);
    int stale = 0;
    auto result = OutcomeType::failure;
    while (true) {
        if (token.isCancelled()) {
            result = OutcomeType::canceled;
            break;
        }
        const auto current = input.pointerPosition();
        if (!current)
            break;
        const double remaining = distance(*current, target);
        if (remaining < limits.arrivalDistance) {
            result = OutcomeType::success;
            break;
        }
        // NaN when start and target coincide: the comparison is false and only arrival ends the motion.
        if (distanceToLine(*current, *start, target) > limits.disengageDistance) {
            Logger::debug("slowlyMoveMouseTo: Disengaging autopilot mode.");
            result = OutcomeType::canceled;
            break;
        }
        if (remaining < closest - 0.5) {
            closest = remaining;
            stale = 0;
        } else if (++stale >= limits.stepsWithoutProgress) {
            Logger::warn("slowlyMoveMouseTo: the pointer stopped getting closer to " +
                         platform::toString(target));
            break;
        }
        const double fraction = std::min(limits.stepLength / remaining, 1.0);
        const platform::Point next{current->x + (target.x - current->x) * fraction,
                                   current->y + (target.y - current->y) * fraction};
        if (!input.moveTo(next))
            break;
        clock.sleep(limits.pause, token);
    }
    Logger::debug("slowlyMoveMouseTo: Complete.");
    return result;
}

} // namespace kv::app
