/*
 * Converts the stored limit to and from the field's text, steps it and narrows it for the
 * scheduler.
 */
#include "app/account/views/MaxParallelism.h"

#include "app/services/IntegerText.h"

#include <algorithm>
#include <limits>

namespace kv::app {

std::string maxParallelismText(std::int64_t value) {
    return value == 0 ? "max" : std::to_string(value);
}

std::optional<std::int64_t> parseMaxParallelism(std::string_view text) {
    const auto value = parseDecimalInteger(text);
    if (!value || *value < 0)
        return std::nullopt;
    return value;
}

std::int64_t stepMaxParallelism(std::int64_t value, int delta) {
    // Clamping to one past each bound first keeps the sum from overflowing: 500 stepped by -1
    // becomes 101, then 100.
    const auto inRange =
        std::clamp<std::int64_t>(value, maxParallelismStepperMin - 1, maxParallelismStepperMax + 1);
    return std::clamp<std::int64_t>(inRange + delta, maxParallelismStepperMin, maxParallelismStepperMax);
}

int schedulerLimit(std::int64_t value) {
    // Clamping before the cast keeps large values from wrapping.
    return int(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace kv::app
