#include "platform/input/AnimatedMove.h"

#include "platform/input/PointerActions.h"

#include <algorithm>
#include <cmath>

namespace kv::platform {

std::string toString(MoveResult result) {
    switch (result) {
    case MoveResult::arrived:
        return "arrived";
    case MoveResult::takenOver:
        return "takenOver";
    case MoveResult::cancelled:
        return "cancelled";
    case MoveResult::failed:
        return "failed";
    }
    return "?";
}

double distanceToLine(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double lengthSquared = dx * dx + dy * dy;
    if (lengthSquared == 0)
        return std::hypot(p.x - a.x, p.y - a.y);
    const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

MoveResult animatedMove(InputSink& sink, Clock& clock, Point target, const MoveOptions& options,
                        const CancellationToken& token, const std::function<void()>& onTakeover) {
    if (!isUsableCoordinate(target))
        return MoveResult::failed;
    auto start = sink.pointerPosition();
    if (!start)
        return MoveResult::failed;
    for (int step = 0; step < options.maxSteps; ++step) {
        if (token.isCancelled())
            return MoveResult::cancelled;
        auto current = sink.pointerPosition();
        if (!current)
            return MoveResult::failed;
        const double remaining = std::hypot(target.x - current->x, target.y - current->y);
        if (remaining < options.arrivalDistance)
            return MoveResult::arrived;
        if (distanceToLine(*current, *start, target) > options.deviation) {
            if (onTakeover)
                onTakeover();
            return MoveResult::takenOver;
        }
        const double fraction = std::min(options.stepLength / remaining, 1.0);
        Point next{current->x + (target.x - current->x) * fraction,
                   current->y + (target.y - current->y) * fraction};
        if (!sink.moveTo(next))
            return MoveResult::failed;
        if (!clock.sleep(options.pause, token))
            return MoveResult::cancelled;
    }
    return MoveResult::failed;
}

} // namespace kv::platform
