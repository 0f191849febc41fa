#pragma once
// How a script prints a value: the description that print and string interpolation write (texts
// as-is, Booleans true/false, shortest round-trip numbers "2.5", "1000.0", "1e-05"), and the debug
// form used for the elements of collections (texts quoted and escaped: ["a", 1]). Containers
// nested deeper than kMaxPrintedDepth print as "[...]", so that printing needs a bounded stack.

#include "agent/Core/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

inline constexpr std::size_t kMaxPrintedDepth = 256;

std::string description(const Value& value);
std::string debugDescription(const Value& value);

// Shortest digits that read back to the same number, in decimal notation with at least one
// fractional digit, switching to exponent notation below 1e-4 and from 2^53 (doubles) or 2^24
// (floats) on: 1000.0, 0.0001, 1e-05, 9.007199254740992e+15, 1.6777216e+07.
std::string formatSwiftDouble(double value);
std::string formatSwiftFloat(float value);

// A text in double quotes with \\, \", \n, \r, \t and \u{..} escapes.
std::string quotedText(std::string_view text);
// ["a", "b"]: each text as quotedText writes it.
std::string quotedList(const std::vector<std::string>& texts);

} // namespace kv::agent
