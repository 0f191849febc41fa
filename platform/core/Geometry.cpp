/*
 * Computes on rectangles through minX, maxX and their kin, so a negative width or height is read
 * as the same area measured from the other corner, and results come from those normalised edges.
 * The text half takes the shortest scientific digits from std::to_chars and lays them out again;
 * the toString overloads build on formatDouble, apart from the integer Range.
 */
#include "platform/core/Geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace kv::platform {

// Edges may coincide, so a rectangle contains itself, unlike the half-open test for points.
bool Rect::contains(const Rect& r) const {
    return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

// Strict comparisons: rectangles that only share an edge do not intersect.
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
    // An empty rectangle adds nothing, wherever it lies; otherwise a default one would stretch the
    // union to the point (0, 0).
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

// An inset beyond half the width leaves a negative width: 10 wide with dx 6 gives -2, which minX
// and maxX then read as 2 wide.
Rect Rect::insetBy(double dx, double dy) const {
    return {minX() + dx, minY() + dy, width() - 2 * dx, height() - 2 * dy};
}

namespace {
// Writes the shortest round-trip digits of v in Swift's layout.
template <class F> std::string formatSwiftFloating(F v, double exponentFrom) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v < 0 ? "-inf" : "inf";
    // -0.0 compares equal to 0, so only the sign bit tells them apart.
    if (v == 0)
        return std::signbit(v) ? "-0.0" : "0.0";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific);
    std::string sci(buffer, end); // "-d.ddde+XX"
    bool negative = sci[0] == '-';
    std::size_t ePos = sci.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < ePos; ++i)
        if (sci[i] != '.')
            digits += sci[i];
    int exponent = std::stoi(sci.substr(ePos + 1));
    std::string out = negative ? "-" : "";
    double magnitude = std::fabs(static_cast<double>(v));
    // The digits now carry no point, and exponent is the power of ten of the first one. 0.00001
    // has exponent -5 and takes this branch; 0.0001 has -4 and stays positional.
    if (exponent < -4 || magnitude >= exponentFrom) {
        out += digits[0];
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += exponent < 0 ? "e-" : "e+";
        int e = std::abs(exponent);
        // At least two exponent digits: "1e-05", not "1e-5".
        if (e < 10)
            out += '0';
        out += std::to_string(e);
        return out;
    }
    // 100000 has digits "1" and exponent 5, so five zeros fill up six integer places; 20.5 has
    // "205" and exponent 1, so the point goes after two digits.
    if (exponent >= 0) {
        std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits)
            return out + digits + std::string(intDigits - digits.size(), '0') + ".0";
        return out + digits.substr(0, intDigits) + "." + digits.substr(intDigits);
    }
    // 0.001 has digits "1" and exponent -3, which puts two zeros after the point.
    return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
}
} // namespace

std::string formatDouble(double value) {
    return formatSwiftFloating(value, 9007199254740992.0);
}

// Kept in single precision so that 0.1f gives "0.1"; widened to double first, it would show the
// extra digits of its binary value.
std::string formatFloat(float value) {
    return formatSwiftFloating(value, 16777216.0);
}

std::string toString(Point p) {
    return "(" + formatDouble(p.x) + ", " + formatDouble(p.y) + ")";
}

std::string toString(Size s) {
    return "(" + formatDouble(s.width) + ", " + formatDouble(s.height) + ")";
}

std::string toString(const Rect& r) {
    return "(" + formatDouble(r.origin.x) + ", " + formatDouble(r.origin.y) + ", " +
           formatDouble(r.size.width) + ", " + formatDouble(r.size.height) + ")";
}

std::string toString(Range r) {
    return "CFRange(location: " + std::to_string(r.location) + ", length: " + std::to_string(r.length) + ")";
}

std::string toString(const std::optional<Rect>& r) {
    return r ? "Optional(" + toString(*r) + ")" : "nil";
}

} // namespace kv::platform
