#pragma once
// The two fields of the sub-tab row read as the fan-out's arguments. Each field is a decimal integer:
// an optional "+" or "-", one or more digits and nothing else, within the signed 64-bit range.
// A negative count opens nothing (count 0), and a negative wait does not wait. Each sub-tab is a web
// view and a task of its own, so a count above maxSubtabs is refused.

#include "app/services/IntegerText.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace kv::app {

enum class SubtabFieldError { count, tooMany, wait };

inline constexpr std::int64_t maxSubtabs = 32;

enum class SaveScreenshots { no, yes };

struct SubtabPlan {
    std::int64_t count = 0;
    std::int64_t waitMicroseconds = 0;
    SaveScreenshots save = SaveScreenshots::no;
};

// The first field that is no integer is the error.
std::expected<SubtabPlan, SubtabFieldError> parseSubtabFields(std::string_view count, std::string_view wait,
                                                              SaveScreenshots save);

// The error's log line.
std::string_view describe(SubtabFieldError error);

} // namespace kv::app
