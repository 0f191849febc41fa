/*
 * Computes dot offsets and picks battery symbols, without any state.
 */
#include "app/ui/Indicators.h"

#include <cmath>

namespace kv::app {

std::array<double, 3> jumpingDotOffsets(double seconds, double duration, double amplitude) {
    // Written as a negation so that a NaN duration is caught too.
    if (!(duration > 0) || !std::isfinite(seconds))
        return {0, 0, 0};
    // A quarter of the way through the period a is π/2, which gives -amplitude, 0 and +amplitude
    // for the three dots.
    const double a = 2 * M_PI * std::fmod(seconds, duration) / duration;
    std::array<double, 3> offsets{};
    for (int i = 0; i < 3; ++i)
        offsets[i] = -amplitude * std::sin(a + i * M_PI / 2);
    return offsets;
}

std::string_view scoreSymbol(float percentage) {
    const float p = percentage * 100;
    if (p < 12.5f)
        return "battery.0";
    if (p >= 12.5f && p < 37.5f)
        return "battery.25";
    if (p >= 37.5f && p < 62.5f)
        return "battery.50";
    if (p >= 62.5f && p < 87.5f)
        return "battery.75";
    return "battery.100";
}

} // namespace kv::app
