#include "app/account/views/MaxParallelism.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kv::app {

std::string maxParallelismText(std::int64_t value) {
    return value == 0 ? "max" : std::to_string(value);
}

std::optional<std::int64_t> parseMaxParallelism(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    // from_chars takes a leading '-' but not '+'.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-' || text.front() == '+')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    if (value < 0)
        return std::nullopt;
    return value;
}

std::int64_t stepMaxParallelism(std::int64_t value, int delta) {
    const auto inRange =
        std::clamp<std::int64_t>(value, maxParallelismStepperMin - 1, maxParallelismStepperMax + 1);
    return std::clamp<std::int64_t>(inRange + delta, maxParallelismStepperMin, maxParallelismStepperMax);
}

int schedulerLimit(std::int64_t value) {
    return int(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

} // namespace kv::app
