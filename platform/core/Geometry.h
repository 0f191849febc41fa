#pragma once
// Plane geometry in screen points, top-left origin: the point, size, rectangle and range values
// that every layer passes around, with the text forms used in logs and messages.

#include <cstdint>
#include <optional>
#include <string>

namespace kv::platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
    Rect(Point o, Size s) : origin(o), size(s) {}

    double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
    double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
    double maxX() const { return size.width < 0 ? origin.x : origin.x + size.width; }
    double maxY() const { return size.height < 0 ? origin.y : origin.y + size.height; }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }
    double width() const { return maxX() - minX(); }
    double height() const { return maxY() - minY(); }
    Point center() const { return {midX(), midY()}; }

    bool isEmpty() const { return width() == 0 || height() == 0; }
    // Half-open containment: a point on the right or bottom edge is outside.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    bool contains(const Rect& r) const;
    bool intersects(const Rect& r) const;
    // The overlap of two rectangles; empty (all zero) when they do not overlap.
    Rect intersection(const Rect& r) const;
    Rect unionWith(const Rect& r) const;
    Rect standardized() const { return {minX(), minY(), width(), height()}; }
    Rect insetBy(double dx, double dy) const;
    Rect offsetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width, size.height};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// A location and length, as in a text selection.
struct Range {
    int64_t location = 0;
    int64_t length = 0;
    friend bool operator==(const Range&, const Range&) = default;
};

// A number as the system prints it: shortest round-trip digits in positional form, always with a
// fraction ("1.0", "0.25", "100000.0"); exponent form below 1e-4 and from 2^53 ("1e-05", "1e+16").
std::string formatDouble(double value);
// The same for single precision, with exponent form from 2^24.
std::string formatFloat(float value);

// Text forms: "(x, y)", "(w, h)", "(x, y, w, h)", "CFRange(location: L, length: N)";
// an absent rectangle reads "nil", a present one "Optional((x, y, w, h))".
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);
std::string toString(Range r);
std::string toString(const std::optional<Rect>& r);

} // namespace kv::platform
