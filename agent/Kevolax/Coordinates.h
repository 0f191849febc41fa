#pragma once
// Screen positions that a model states in its reply, as thousandths of the screenshot it saw.

#include "platform/core/Geometry.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::agent {

// The runs of Unicode decimal digits (Nd) of a text, in order: "03/15/2024" gives 03, 15 and 2024.
std::vector<std::string_view> digitRuns(std::string_view text);

// The positive integers after the last "Action:" of the reply (the whole reply when it has none),
// in order; absent when fewer than two. Runs of Unicode decimal digits are the candidates; a run
// with digits other than ASCII 0-9, or too large for 64 bits, is dropped.
std::optional<std::vector<int64_t>> parseCoordinates(std::string_view reply);

// (width × values[0] / 1000, height × values[1] / 1000), each rounded half away from zero.
// Absent with fewer than two values or a size or result that is not finite.
std::optional<platform::Point> scaleCoordinates(const std::vector<int64_t>& values, platform::Size imageSize);

} // namespace kv::agent
