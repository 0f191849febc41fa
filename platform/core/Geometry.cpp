#include "platform/core/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kv::platform {

bool Rect::contains(const Rect& r) const {
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool Rect::intersects(const Rect& r) const {
    return minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() && r.minY() < maxY();
}

Rect Rect::intersection(const Rect& r) const {
    if (!intersects(r))
        return {};
    double x0 = std::max(minX(), r.minX());
    double y0 = std::max(minY(), r.minY());
    double x1 = std::min(maxX(), r.maxX());
    double y1 = std::min(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::unionWith(const Rect& r) const {
    if (isEmpty())
        return r.standardized();
    if (r.isEmpty())
        return standardized();
    double x0 = std::min(minX(), r.minX());
    double y0 = std::min(minY(), r.minY());
    double x1 = std::max(maxX(), r.maxX());
    double y1 = std::max(maxY(), r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect Rect::insetBy(double dx, double dy) const {
    return {minX() + dx, minY() + dy, width() - 2 * dx, height() - 2 * dy};
}

std::string formatDouble(double value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

std::string toString(Point p) { return "(" + formatDouble(p.x) + ", " + formatDouble(p.y) + ")"; }

std::string toString(Size s) { return "(" + formatDouble(s.width) + ", " + formatDouble(s.height) + ")"; }

std::string toString(const Rect& r) {
    return "(" + formatDouble(r.origin.x) + ", " + formatDouble(r.origin.y) + ", " + formatDouble(r.size.width) +
           ", " + formatDouble(r.size.height) + ")";
}

std::string toString(Range r) {
    return "CFRange(location: " + std::to_string(r.location) + ", length: " + std::to_string(r.length) + ")";
}

std::string toString(const std::optional<Rect>& r) { return r ? "Optional(" + toString(*r) + ")" : "nil"; }

} // namespace kv::platform
