#include "platform/input/AnimatedMove.h"

#include "platform/input/PointerActions.h"

#include <algorithm>
#include <cmath>
#include <deque>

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

namespace {

// The points of one move: evenly spaced along the straight line from where the pointer was to the
// target, so that rounding to whole pixels never bends the path.
class PlannedLine {
public:
    PlannedLine(Point start, Point target, double stepLength)
        : start_(start), target_(target), length_(std::hypot(target.x - start.x, target.y - start.y)),
          stepLength_(stepLength > 0 ? stepLength : 1.0) {}

    // The next point to post; the target once the line is walked.
    Point next() {
        travelled_ = std::min(travelled_ + stepLength_, length_);
        if (length_ == 0 || travelled_ >= length_)
            return target_;
        const double f = travelled_ / length_;
        return {start_.x + (target_.x - start_.x) * f, start_.y + (target_.y - start_.y) * f};
    }

private:
    Point start_, target_;
    double length_;
    double stepLength_;
    double travelled_ = 0;
};

double distance(Point a, Point b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

MoveResult animatedMove(InputSink& sink, Clock& clock, Point target, const MoveOptions& options,
                        const CancellationToken& token, const std::function<void()>& onTakeover) {
    if (!isUsableCoordinate(target))
        return MoveResult::failed;
    auto start = sink.pointerPosition();
    if (!start)
        return MoveResult::failed;
    PlannedLine line(*start, target, options.stepLength);
    // Where the pointer was and the last points this move posted: the pointer read near one of
    // them is the move's own doing, whatever the rounding to whole pixels or the lag of delivery.
    // Anywhere else it is the user's hand.
    constexpr std::size_t recentSteps = 8;
    std::deque<Point> recent;
    const auto ours = [&](Point p) {
        return distance(p, *start) <= options.deviation ||
               std::any_of(recent.begin(), recent.end(),
                           [&](Point q) { return distance(p, q) <= options.deviation; });
    };
    for (int step = 0; step < options.maxSteps; ++step) {
        if (token.isCancelled())
            return MoveResult::cancelled;
        auto current = sink.pointerPosition();
        if (!current)
            return MoveResult::failed;
        if (distance(*current, target) < options.arrivalDistance)
            return MoveResult::arrived;
        if (!ours(*current)) {
            if (onTakeover)
                onTakeover();
            return MoveResult::takenOver;
        }
        const Point next = line.next();
        if (!sink.moveTo(next))
            return MoveResult::failed;
        recent.push_back(next);
        if (recent.size() > recentSteps)
            recent.pop_front();
        if (!clock.sleep(options.pause, token))
            return MoveResult::cancelled;
    }
    return MoveResult::failed;
}

} // namespace kv::platform
