#pragma once
// The arithmetic of the animated indicators, apart from drawing.

#include <array>
#include <string_view>

namespace kv::app {

// The vertical offsets of the three jumping dots (negative is up) at wall-clock time `seconds`:
// dot i moves by −amplitude × sin(a + i·π/2) with a = 2π × (seconds mod duration) / duration, so
// every indicator moves in step. A duration that is not positive leaves the dots at rest.
std::array<double, 3> jumpingDotOffsets(double seconds, double duration, double amplitude);

// The battery symbol for a success rate (a fraction): "battery.0" below 12.5 %, then 25, 50, 75
// at 12.5, 37.5 and 62.5 %, "battery.100" from 87.5 % and for a rate that is not a number.
std::string_view scoreSymbol(float percentage);

} // namespace kv::app
