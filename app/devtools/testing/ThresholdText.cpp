/*
 * Reads a threshold from typed text with std::from_chars, handing back the caller's fallback when
 * the text does not parse whole.
 */
#include "app/devtools/testing/ThresholdText.h"

#include <charconv>
#include <cmath>

namespace kv::app {

double parseThreshold(std::string_view text, double fallback) {
    std::string_view digits = text;
    // std::from_chars accepts a leading minus but no plus, so one plus is taken off first.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    // After a "+" only the unsigned number may follow ("+-1" is no number).
    if (digits.size() != text.size() && (digits.empty() || digits.front() == '-'))
        return fallback;
    double value = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, error] = std::from_chars(digits.data(), end, value, std::chars_format::general);
    // For "0.3x" the parse succeeds with stop at the x, short of end.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return fallback;
    return value;
}

} // namespace kv::app
