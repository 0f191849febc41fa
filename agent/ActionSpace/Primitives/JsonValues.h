#pragma once
// Dynamic values to and from JSON documents.

#include "agent/Core/Value.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace kv::agent {

// Deepest nesting of arrays and objects that is read; deeper documents are refused.
inline constexpr int kMaxJsonDepth = 512;

// Objects become dictionaries (document order), arrays lists, integers 64-bit integers (larger ones
// doubles), other numbers doubles, true/false Booleans, null the explicit JSON null.
Value valueFromJson(const nlohmann::ordered_json& json);
// The JSON text parsed; none when it is not JSON, nests deeper than kMaxJsonDepth or is not UTF-8.
std::optional<nlohmann::ordered_json> parseJson(std::string_view text);
// None when the value (or anything inside it) has no JSON form: elements, points, dates,
// outcomes, absent values, integer-keyed dictionaries, non-finite numbers.
std::optional<nlohmann::ordered_json> jsonFromValue(const Value& value);

} // namespace kv::agent
