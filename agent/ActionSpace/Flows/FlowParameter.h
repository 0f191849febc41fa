#pragma once
// One parameter of an action flow, described as a JSON Schema property: the "properties" member
// of a tool-calling function definition is a map of these.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

enum class JSONType { integer, string, boolean, array, object, number, null };
std::string toString(JSONType type);
// The type named by its raw text ("integer" ...), none for any other text.
std::optional<JSONType> jsonTypeFromString(std::string_view text);

struct FlowParameter {
    JSONType type = JSONType::string;
    std::optional<std::string> description;
    std::optional<std::string> format;
    std::optional<nlohmann::json> items; // an item schema
    std::optional<std::vector<std::string>> required;
    std::optional<std::string> pattern;
    std::optional<std::string> constValue;              // JSON Schema "const"
    std::optional<std::vector<std::string>> enumValues; // JSON Schema "enum"
    std::optional<int64_t> multipleOf;
    std::optional<double> minimum;
    std::optional<double> maximum;
    std::optional<int64_t> minItems;
    std::optional<int64_t> maxItems;
    std::optional<bool> uniqueItems;
};

// The JSON Schema property: "type" always, every other keyword only when set.
nlohmann::ordered_json toJson(const FlowParameter& parameter);

} // namespace kv::agent
