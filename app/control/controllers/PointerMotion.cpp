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
    // Each step lands on the line from the start: stepping from wherever the pointer is would let the
    // screen's whole-pixel rounding pile up, until a long slanted motion drifts off its own line.
    const double length = distance(*start, target);
    const platform::Point direction{(target.x - start->x) / length, (target.y - start->y) / length};
    double closest = length;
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
        const double along = (current->x - start->x) * direction.x + (current->y - start->y) * direction.y;
        const double reach = std::min(std::max(along, 0.0) + limits.stepLength, length);
        const platform::Point next{start->x + direction.x * reach, start->y + direction.y * reach};
        if (!input.moveTo(next))
            break;
        clock.sleep(limits.pause, token);
    }
    Logger::debug("slowlyMoveMouseTo: Complete.");
    return result;
}

} // namespace kv::app
