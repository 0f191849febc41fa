/*
 * Turns a factor into an integer quality or into text, and builds the ladder once, on first use,
 * in static storage, so the span handed out stays valid.
 */
#include "platform/core/CompressionFactor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kv::platform {

int jpegQuality(double factor) {
    if (std::isnan(factor))
        return 100;
    const double scaled = std::clamp(std::round(100 * factor), 1.0, 100.0);
    return int(scaled);
}

namespace {
struct Ladder {
    std::array<double, kJpegLadderMaxPasses> factors{};
    std::size_t count = 0;
};

Ladder makeLadder() {
    Ladder ladder;
    double factor = 1.0;
    do {
        ladder.factors[ladder.count++] = factor;
        // The tenth value, 0.10000000000000014, still passes the test because of rounding; the
        // count limit also keeps writes inside the array.
        factor -= 0.1;
    } while (factor > 0.1 && ladder.count < kJpegLadderMaxPasses);
    return ladder;
}
} // namespace

std::span<const double> jpegFactorLadder() {
    static const Ladder ladder = makeLadder();
    return {ladder.factors.data(), ladder.count};
}

std::string factorText(double factor) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, factor).ptr;
    std::string text(buffer, end);
    // Exponent text such as "1e+22" must not gain ".0", nor must "inf" or "nan".
    if (std::isfinite(factor) && text.find_first_of(".e") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace kv::platform
