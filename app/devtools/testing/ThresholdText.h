#pragma once
// The overlap threshold typed into the set-of-marks row. The whole text must be one decimal
// floating-point number in the C locale (an optional sign, digits with an optional point and
// exponent); leading or trailing blanks, a decimal comma, letters or an empty text make the caller's
// fallback apply. A value that is not finite (inf, nan) is no usable threshold and falls back too.

#include <string_view>

namespace kv::app {

// "SoM" falls back to 0.6; "Show obs" and the system-2 run, whose field starts at "0.2", to 0.2.
inline constexpr double setOfMarksThresholdFallback = 0.6;
inline constexpr double observationThresholdFallback = 0.2;

double parseThreshold(std::string_view text, double fallback);

} // namespace kv::app
