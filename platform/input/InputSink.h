#pragma once
// Synthesised keyboard and pointer input: the lowest layer that the agents' keyboard and mouse
// code posts events through. Coordinates are root-window pixels, top-left origin.

#include "platform/core/Geometry.h"
#include "platform/input/Keysym.h"
#include "platform/input/PointerTrail.h"

#include <expected>
#include <string>

namespace kv::platform {

enum class InputError {
    noDisplay,  // no X display, or it lacks the XTEST or XKB extension
    unknownKey, // a key code or key name with no key behind it
    cannotType, // a character the layout lacks and no spare key or paste could enter
    pointerUnavailable,
    invalidArgument, // a non-finite or out-of-range coordinate or amount
    cancelled,
};
std::string toString(InputError error);

struct InputFailure {
    InputError error;
    std::string detail; // what could not be done, e.g. the character that could not be typed
    friend bool operator==(const InputFailure&, const InputFailure&) = default;
};
std::string toString(const InputFailure& failure);

template <class T = void> using InputResult = std::expected<T, InputFailure>;
inline std::unexpected<InputFailure> inputFailure(InputError error, std::string detail = {}) {
    return std::unexpected(InputFailure{error, std::move(detail)});
}

enum class MouseButton { left, middle, right };
enum class WheelDirection { up, down, left, right };
std::string toString(MouseButton button);
std::string toString(WheelDirection direction);

class InputSink {
public:
    virtual ~InputSink() = default;

    // One key event for the key that produces the symbol; no modifier is added.
    virtual InputResult<> keyDown(Keysym keysym) = 0;
    virtual InputResult<> keyUp(Keysym keysym) = 0;
    // Types the symbol as text in the current layout: presses and releases the key with whatever
    // shift level it needs; a symbol the layout lacks is put on a spare key for the time of typing.
    virtual InputResult<> typeSymbol(Keysym keysym) = 0;
    // Undoes temporary key remapping made by typeSymbol; called when a run of typing ends.
    virtual void endTyping() {}

    virtual InputResult<> buttonDown(MouseButton button) = 0;
    virtual InputResult<> buttonUp(MouseButton button) = 0;
    // Posts the motion and records the position in the trail of the sink's own moves.
    InputResult<> moveTo(Point point);
    // One wheel click (X wheels are discrete).
    virtual InputResult<> wheel(WheelDirection direction) = 0;
    virtual InputResult<Point> pointerPosition() = 0;

    // The positions this sink posted: what tells the program's own pointer motion from the user's.
    const PointerTrail& ownMoves() const { return ownMoves_; }

protected:
    virtual InputResult<> postMotion(Point point) = 0;

private:
    PointerTrail ownMoves_;
};

} // namespace kv::platform
