#pragma once
// The "Max parallelism" text field and stepper of the quick settings. The field shows "max" for 0
// (no limit) and takes a decimal integer with an optional sign and nothing else around the digits;
// it stores what it parsed without clamping, except that a negative limit is refused (it would
// keep every subtask waiting for good). The stepper moves by 1 within 0 to 100.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::int64_t maxParallelismStepperMin = 0;
inline constexpr std::int64_t maxParallelismStepperMax = 100;

// "max" for 0, else the value in decimal.
std::string maxParallelismText(std::int64_t value);

// The value to store for the field's text; none (keep the stored value) for the empty text, text
// that is not one decimal integer, a value beyond 64 bits, or a negative value.
std::optional<std::int64_t> parseMaxParallelism(std::string_view text);

// One stepper press: value + delta, kept within the stepper's bounds.
std::int64_t stepMaxParallelism(std::int64_t value, int delta);

// The scheduler's limit for a stored value (which may exceed what the scheduler counts in).
int schedulerLimit(std::int64_t value);

} // namespace kv::app
