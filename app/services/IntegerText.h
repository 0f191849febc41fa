#pragma once
// Integers typed by a person: base 10, an optional single leading "+" or "-", then one or more ASCII
// digits and nothing else (no blanks). A value outside the signed 64-bit range gives no value rather
// than a wrapped or clamped one.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kv::app {

std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

} // namespace kv::app
