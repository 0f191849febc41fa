/*
 * Builds clicks and drags from single sink events. clickAt and drag check their coordinates and
 * the token before posting anything, move the pointer, and then press through a HeldButton, whose
 * destructor releases the button on an early return.
 */
#include "platform/input/PointerActions.h"

#include <cmath>

namespace kv::platform {
namespace {

// Releases a pressed button when it leaves scope.
class HeldButton {
public:
    HeldButton(InputSink& sink, MouseButton button) : sink_(sink), button_(button) {}
    ~HeldButton() {
        if (down_)
            (void)sink_.buttonUp(button_);
    }
    HeldButton(const HeldButton&) = delete;
    HeldButton& operator=(const HeldButton&) = delete;

    InputResult<> press(const CancellationToken& token) {
        if (token.isCancelled())
            return inputFailure(InputError::cancelled);
        auto result = sink_.buttonDown(button_);
        // Stays false after a failed press, so the destructor sends no release for it.
        down_ = result.has_value();
        return result;
    }
    InputResult<> release() {
        // Cleared before posting, so after a failed release the destructor does not send another.
        down_ = false;
        return sink_.buttonUp(button_);
    }

private:
    InputSink& sink_;
    MouseButton button_;
    bool down_ = false;
};

} // namespace

bool isUsableCoordinate(Point p) {
    constexpr double limit = 1e6;
    return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < limit && std::fabs(p.y) < limit;
}

InputResult<> click(InputSink& sink, MouseButton button, ClickCount count, const CancellationToken& token) {
    const int presses = count == ClickCount::twice ? 2 : 1;
    for (int i = 0; i < presses; ++i) {
        // Each pass is a full press and release, and the token is checked again before a second
        // press.
        HeldButton held(sink, button);
        if (auto pressed = held.press(token); !pressed)
            return pressed;
        if (auto released = held.release(); !released)
            return released;
    }
    return {};
}

InputResult<> clickAt(InputSink& sink, Point point, MouseButton button, ClickCount count,
                      const CancellationToken& token) {
    if (!isUsableCoordinate(point))
        return inputFailure(InputError::invalidArgument, toString(point));
    if (token.isCancelled())
        return inputFailure(InputError::cancelled);
    if (auto moved = sink.moveTo(point); !moved)
        return moved;
    return click(sink, button, count, token);
}

InputResult<> drag(InputSink& sink, Clock& clock, Point from, Point to, const DragOptions& options,
                   const CancellationToken& token) {
    if (!isUsableCoordinate(from) || !isUsableCoordinate(to))
        return inputFailure(InputError::invalidArgument);
    if (token.isCancelled())
        return inputFailure(InputError::cancelled);
    if (auto moved = sink.moveTo(from); !moved)
        return moved;
    HeldButton held(sink, MouseButton::left);
    if (auto pressed = held.press(token); !pressed)
        return pressed;
    // Zero or negative steps become one, a single move to the target, which also keeps the
    // division below from dividing by zero.
    const int steps = std::max(1, options.steps);
    for (int i = 1; i <= steps; ++i) {
        if (!clock.sleep(options.pause, token))
            return inputFailure(InputError::cancelled);
        // From x 0 to 100 in 4 steps gives 25, 50, 75 and 100; the start is not posted again.
        double t = double(i) / steps;
        Point p{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
        if (auto moved = sink.moveTo(p); !moved)
            return moved;
    }
    // Released explicitly so that a failure reaches the caller; the destructor would discard it.
    return held.release();
}

} // namespace kv::platform
