/*
 * Turns a rectangle and a set of corners into a list of outline steps and replays that list on a
 * Cairo context. path() is geometry alone and touches no drawing state, while addTo() maps each
 * step to one Cairo call. A change of the outline therefore belongs in path(). Filling or stroking
 * is left to the caller.
 */
#include "app/ui/MessageShape.h"

#include <cmath>

namespace kv::app {

std::vector<PathStep> MessageShape::path(const ShapeRect& rect) const {
    const double r = cornerRadius;
    const double minX = rect.x, minY = rect.y, maxX = rect.x + rect.width, maxY = rect.y + rect.height;
    const bool tl = corners.contains(RoundedCorners::topLeft),
               tr = corners.contains(RoundedCorners::topRight),
               bl = corners.contains(RoundedCorners::bottomLeft),
               br = corners.contains(RoundedCorners::bottomRight);
    using K = PathStep::Kind;
    auto line = [](K kind, double x, double y) { return PathStep{.kind = kind, .x = x, .y = y}; };
    auto arc = [r](double cx, double cy, double from, double to) {
        return PathStep{.kind = K::arc, .x = cx, .y = cy, .radius = r, .from = from, .to = to};
    };
    std::vector<PathStep> steps;
    // Each corner takes two steps, rounded or square, so the list holds nine with the close. A
    // square corner names its point twice.
    steps.push_back(tl ? line(K::moveTo, minX, minY + r) : line(K::moveTo, minX, minY));
    // With y growing downwards, pi points left and 3 * pi / 2 up: at the origin with r = 10 this
    // arc runs from (0, 10) to (10, 0).
    steps.push_back(tl ? arc(minX + r, minY + r, M_PI, 3 * M_PI / 2) : line(K::lineTo, minX, minY));
    steps.push_back(tr ? line(K::lineTo, maxX - r, minY) : line(K::lineTo, maxX, minY));
    steps.push_back(tr ? arc(maxX - r, minY + r, 3 * M_PI / 2, 2 * M_PI) : line(K::lineTo, maxX, minY));
    steps.push_back(br ? line(K::lineTo, maxX, maxY - r) : line(K::lineTo, maxX, maxY));
    steps.push_back(br ? arc(maxX - r, maxY - r, 0, M_PI / 2) : line(K::lineTo, maxX, maxY));
    steps.push_back(bl ? line(K::lineTo, minX + r, maxY) : line(K::lineTo, minX, maxY));
    steps.push_back(bl ? arc(minX + r, maxY - r, M_PI / 2, M_PI) : line(K::lineTo, minX, maxY));
    steps.push_back({.kind = K::close});
    return steps;
}

void MessageShape::addTo(const Cairo::RefPtr<Cairo::Context>& cr, const ShapeRect& rect) const {
    // Any path already in cr stays there beside this outline.
    cr->begin_new_sub_path();
    for (const auto& step : path(rect)) {
        switch (step.kind) {
        case PathStep::Kind::moveTo:
            cr->move_to(step.x, step.y);
            break;
        case PathStep::Kind::lineTo:
            cr->line_to(step.x, step.y);
            break;
        case PathStep::Kind::arc:
            // Cairo's positive direction is clockwise on screen: the quarter through the corner.
            cr->arc(step.x, step.y, step.radius, step.from, step.to);
            break;
        case PathStep::Kind::close:
            cr->close_path();
            break;
        }
    }
}

} // namespace kv::app
