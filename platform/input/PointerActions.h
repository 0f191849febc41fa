#pragma once
// Clicks and drags built from button and motion events. A button that went down always comes up.

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/input/InputSink.h"

#include <chrono>

namespace kv::platform {

enum class ClickCount { single, twice };

// Presses and releases the button once, or twice for a double click (four button events, back to
// back, well within any double-click time). The token is checked before each press.
InputResult<> click(InputSink& sink, MouseButton button, ClickCount count = ClickCount::single,
                    const CancellationToken& token = {});

// Moves to `point` first, then clicks.
InputResult<> clickAt(InputSink& sink, Point point, MouseButton button, ClickCount count = ClickCount::single,
                      const CancellationToken& token = {});

struct DragOptions {
    int steps = 8;                       // motion events between the two points
    std::chrono::milliseconds pause{10}; // after the press and between motion steps
};

// Press at `from`, move in steps to `to`, release there. The button is released even when cancelled.
InputResult<> drag(InputSink& sink, Clock& clock, Point from, Point to, const DragOptions& options = {},
                   const CancellationToken& token = {});

// A coordinate X can take: finite and within a sane range.
bool isUsableCoordinate(Point point);

} // namespace kv::platform
