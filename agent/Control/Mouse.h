#pragma once
// The pointing device: moving (at once, or animated along a straight line), clicking, dragging and
// turning the wheel. The animated move watches for the user's hand: a pointer found more than 10
// points from every position the move itself posted sets the run's cancellation, and a cancelled or
// taken-over move never clicks. Coordinates are root-window points, top-left origin.

#include "agent/Core/OutcomeType.h"
#include "agent/element/UIElement.h"

#include <functional>
#include <optional>
#include <string_view>

namespace kv::agent {

struct AgentEnvironment;

enum class ClickType { left, right, doubleClick };
std::string_view toString(ClickType type);
std::optional<ClickType> clickTypeFromString(std::string_view text);

// Named places inside a rectangle (the grounding code knows it as Perception.ElementPosition).
enum class ElementPosition {
    topLeft,
    topCenter,
    topRight,
    middleLeft,
    center,
    middleRight,
    bottomLeft,
    bottomCenter,
    bottomRight,
    anywhere
};
std::string_view toString(ElementPosition position);
std::optional<ElementPosition> elementPositionFromString(std::string_view text);
// Corners and edges are inset by a sixth of the width and height; center and anywhere are the middle.
Point getCoordinate(ElementPosition position, const Rect& rect);
std::optional<Point> getCoordinate(ElementPosition position, const UIElement& element);

// The pointer location; (0, 0) when it cannot be read.
Point cgGetMouseLocation(const AgentEnvironment& environment);

// Clicks at the point (the pointer's place when absent); double click is four button events. With
// Command held 60 ms before and after. False only when the pointer cannot be read (nothing posted).
bool clickMouse(const AgentEnvironment& environment, std::optional<Point> point, ClickType type,
                bool withCommand);
struct ClickAtOptions {
    bool slower = false;      // an animated move instead of a jump
    bool noclick = false;     // move only
    bool withCommand = false; // Command held around the click
};
// Moves (animated when slower) and clicks unless noclick. An animated move that was cancelled or taken
// over by the user does not click.
void clickMouseAt(const AgentEnvironment& environment, Point targetLocation,
                  const ClickAtOptions& options = {});
// Animated move: 10-point steps, 1 ms apart, at most 2000 steps.
OutcomeType slowlyMoveMouseTo(const AgentEnvironment& environment, Point targetLocation);

double distanceBetweenPoints(Point point1, Point point2);
double distanceFromPointToLine(Point point, Point lineStart, Point lineEnd);

struct Mouse {
    // Press at from (the pointer's place when absent), drag to `to`, release there.
    static OutcomeType clickAndDrag(const AgentEnvironment& environment, std::optional<Point> from, Point to);
    // Scrolls in chunks of at most 20 pixels, 10 ms apart; the remainder of the chunks is not
    // scrolled. Positive amounts bring into view what lies above. Non-finite or huge amounts fail.
    static OutcomeType scrollMouseBy(const AgentEnvironment& environment, double amount);
};

// Forgets the scrolled pixels not yet turned into a wheel click.
void resetWheelRemainder(const AgentEnvironment& environment);

// Scrolls in 20-pixel chunks on a worker thread; the completion runs exactly once.
void scrollMouseByAsync(const AgentEnvironment& environment, double amount, std::function<void()> completion);

} // namespace kv::agent
