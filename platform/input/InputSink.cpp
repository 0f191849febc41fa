/*
 * Turns input errors, mouse buttons and wheel directions into text, and holds the shared half of
 * pointer motion. A subclass supplies the posting through postMotion, while moveTo first enters
 * the position in the trail that ownMoves exposes, so callers go through moveTo to keep that trail
 * complete.
 */
#include "platform/input/InputSink.h"

#include "platform/input/PointerActions.h"

namespace kv::platform {

std::string toString(InputError error) {
    switch (error) {
    case InputError::noDisplay:
        return "no X display with the XTEST and XKB extensions is available";
    case InputError::unknownKey:
        return "no key produces this symbol";
    case InputError::cannotType:
        return "the character cannot be entered";
    case InputError::pointerUnavailable:
        return "the pointer location cannot be read";
    case InputError::invalidArgument:
        return "the coordinate or amount is not a usable number";
    case InputError::cancelled:
        return "cancelled";
    }
    return "input error";
}

std::string toString(const InputFailure& failure) {
    // With a detail of "é", cannotType reads "the character cannot be entered: é"; without one the
    // colon is dropped too.
    return failure.detail.empty() ? toString(failure.error) : toString(failure.error) + ": " + failure.detail;
}

std::string toString(MouseButton button) {
    switch (button) {
    case MouseButton::left:
        return "left";
    case MouseButton::middle:
        return "middle";
    case MouseButton::right:
        return "right";
    }
    return "?";
}

std::string toString(WheelDirection direction) {
    switch (direction) {
    case WheelDirection::up:
        return "up";
    case WheelDirection::down:
        return "down";
    case WheelDirection::left:
        return "left";
    case WheelDirection::right:
        return "right";
    }
    return "?";
}

} // namespace kv::platform

namespace kv::platform {

InputResult<> InputSink::moveTo(Point point) {
    // Recorded before posting: a watcher that reads the pointer the moment it lands finds it here.
    if (isUsableCoordinate(point))
        ownMoves_.record(point, std::chrono::steady_clock::now());
    // A point that fails the check leaves no trace in the trail but still reaches postMotion,
    // whose result is returned.
    return postMotion(point);
}

} // namespace kv::platform
