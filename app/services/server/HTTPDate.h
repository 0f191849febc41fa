#pragma once
// Dates in the form of HTTP headers, "Tue, 05 Mar 2024 14:07:09 GMT": English day and month names,
// two-digit day, four-digit year, 24-hour time, always GMT.

#include <chrono>
#include <optional>
#include <string_view>

namespace kv::app {

// The moment the text names; absent when the text does not have exactly that form or names no real
// date (the weekday is not checked against the date).
std::optional<std::chrono::system_clock::time_point> parseHTTPDate(std::string_view text);

} // namespace kv::app
