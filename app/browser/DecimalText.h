#pragma once

#include <string>

namespace kv::app {

// The number as pages are handed it: the shortest text that reads back to the same value, always
// with a fraction or an exponent ("0.0", "120.0", "-35.5", "1e-05", "1e+16").
std::string decimalText(double value);

} // namespace kv::app
