#pragma once
// The arithmetic of the two split views (HSplitView, VSplitView): how the first child, the
// separator and the second child share the container's extent (its width for the horizontal
// split, its height for the vertical one), what a drag of the separator does to the fraction, and
// how the fraction follows a resize of the container. Pure functions; the views call them.
//
// A fraction of 0.01 or less collapses the first child, 0.99 or more the second; a collapsed
// child is not laid out and neither is the separator. A drag never produces a fraction of 0.75 or
// more nor a first child of the minimum size or less; a resize keeps the first child's absolute
// size and raises it to the minimum, with no upper bound.

#include <optional>

namespace kv::app {

struct SplitGeometry {
    std::optional<double> first; // extent of the first child; none while it is collapsed
    std::optional<double> separator;
    std::optional<double> second; // extent of the second child; none while it is collapsed
};

struct SplitLimits {
    static constexpr double firstCollapsedAtOrBelow = 0.01;
    static constexpr double secondCollapsedAtOrAbove = 0.99;
    static constexpr double dragBound = 0.75; // a drag stays strictly below
    static constexpr double separatorExtent = 9;
    static constexpr double dragThreshold = 10;
};

// extent: the container's; separator: the separator's last measured extent (it still counts while
// the separator is hidden, as the last measurement stays).
SplitGeometry splitLayout(double extent, double fraction, double separator);

// The fraction after the separator moved by translation (relative to where it stands now), or
// none when the move is refused and the fraction stays.
std::optional<double> dragFraction(double extent, double fraction, double translation,
                                   double minimumFirstSize);

// The fraction after the container changed from oldExtent to newExtent.
double resizeFraction(double oldExtent, double newExtent, double fraction, double minimumFirstSize);

} // namespace kv::app
