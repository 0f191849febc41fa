#pragma once
// A reply from outside becomes JSON through the one bounded reader (platform/core/BoundedJson.h), under
// the names the model clients use. Fields are then read through StrictReader.

#include "platform/core/BoundedJson.h"

namespace kv::llm::decode {

inline constexpr std::size_t defaultMaxDepth = platform::defaultMaxJsonDepth;
inline constexpr std::size_t spendStep = platform::jsonSpendStep;
using ParseLimits = platform::JsonLimits;

inline std::expected<nlohmann::json, std::string> parseReply(std::string_view bytes,
                                                             std::size_t maxDepth = defaultMaxDepth) {
    return platform::parseBoundedJson(bytes, maxDepth);
}
inline std::expected<nlohmann::json, std::string> parseReply(std::string_view bytes,
                                                             const ParseLimits& limits) {
    return platform::parseBoundedJson(bytes, limits);
}

} // namespace kv::llm::decode
