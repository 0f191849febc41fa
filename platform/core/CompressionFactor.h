#pragma once
// The JPEG compression factor as the agents state it (0.0 smallest file … 1.0 best quality): the one
// mapping to a libjpeg quality, the ladder of factors tried when a result must fit a size limit, and
// the factor's printed form.

#include <span>
#include <string>

namespace kv::platform {

// clamp(round(100 × factor), 1, 100). A NaN factor counts as 1.0.
int jpegQuality(double factor);

// The factors tried, best first: 1.0, then 0.1 subtracted in double arithmetic while the result is
// still above 0.1 (1.0, 0.9, 0.8, 0.7000000000000001, … 0.10000000000000014): ten passes.
std::span<const double> jpegFactorLadder();
inline constexpr std::size_t kJpegLadderMaxPasses = 10;

// The shortest decimal that reads back as the same double, with ".0" after a whole number
// ("1.0", "0.5", "0.7000000000000001").
std::string factorText(double factor);

} // namespace kv::platform
