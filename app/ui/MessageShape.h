#pragma once
// The outline of a chat bubble: a rectangle whose chosen corners are rounded with one radius while
// the others stay square. The radius is not clamped: one larger than half a side makes the arcs
// overlap. The outline is a list of path steps (so that it can be checked point by point) that
// Cairo replays.

#include <cairomm/context.h>

#include <vector>

namespace kv::app {

// A set of corners, one bit each; other bits are ignored by the shape.
struct RoundedCorners {
    int rawValue = 0;

    static constexpr int topLeft = 1;
    static constexpr int topRight = 2;
    static constexpr int bottomLeft = 4;
    static constexpr int bottomRight = 8;

    bool contains(int corner) const { return (rawValue & corner) != 0; }
    RoundedCorners operator|(RoundedCorners other) const { return {rawValue | other.rawValue}; }
    RoundedCorners operator&(RoundedCorners other) const { return {rawValue & other.rawValue}; }
    friend bool operator==(const RoundedCorners&, const RoundedCorners&) = default;
};

struct ShapeRect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct PathStep {
    enum class Kind { moveTo, lineTo, arc, close };
    Kind kind = Kind::close;
    double x = 0, y = 0;     // the point, or the arc's centre
    double radius = 0;       // arcs only
    double from = 0, to = 0; // arcs only: angles in radians, y growing downwards
    friend bool operator==(const PathStep&, const PathStep&) = default;
};

struct MessageShape {
    RoundedCorners corners;
    double cornerRadius = 0;

    // The closed outline in rect, starting at the top-left corner and going clockwise on screen.
    std::vector<PathStep> path(const ShapeRect& rect) const;
    // Replays the outline as a new sub-path of cr.
    void addTo(const Cairo::RefPtr<Cairo::Context>& cr, const ShapeRect& rect) const;
};

} // namespace kv::app
