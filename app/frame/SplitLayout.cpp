/*
 * Computes split extents and new fractions in unrounded doubles; rounding to pixels is left to the
 * caller.
 */
#include "app/frame/SplitLayout.h"

namespace kv::app {

SplitGeometry splitLayout(double extent, double fraction, double separator) {
    SplitGeometry geometry;
    const bool firstShown = fraction > SplitLimits::firstCollapsedAtOrBelow;
    const bool secondShown = fraction < SplitLimits::secondCollapsedAtOrAbove;
    if (firstShown)
        geometry.first = extent * fraction - separator / 2;
    if (firstShown && secondShown)
        geometry.separator = separator;
    // The separator's half is taken off only if the first child is shown: 1000 at 0.3 gives 1000 -
    // 300 - 4.5 = 695.5, at 0.005 it gives 995.
    if (secondShown)
        geometry.second = extent - extent * fraction - (firstShown ? separator / 2 : 0.0);
    return geometry;
}

std::optional<double> dragFraction(double extent, double fraction, double translation,
                                   double minimumFirstSize) {
    if (extent <= 0)
        return std::nullopt;
    const double next = extent * fraction + translation;
    if (next > minimumFirstSize && next / extent < SplitLimits::dragBound)
        return next / extent;
    return std::nullopt;
}

double resizeFraction(double oldExtent, double newExtent, double fraction, double minimumFirstSize) {
    if (fraction <= SplitLimits::firstCollapsedAtOrBelow || newExtent <= 0)
        return fraction;
    double next = oldExtent * fraction / newExtent;
    // From 1000 to 2000 at 0.3 the first child keeps 300; with a minimum of 330 the result becomes
    // 330 / 2000 = 0.165.
    if (newExtent * next <= minimumFirstSize)
        next = minimumFirstSize / newExtent;
    return next;
}

} // namespace kv::app
