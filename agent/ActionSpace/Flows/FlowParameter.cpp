/*
 * Maps JSON types to their schema names and back through one table, and writes a parameter as a
 * schema property.
 */
#include "agent/ActionSpace/Flows/FlowParameter.h"

#include <array>

namespace kv::agent {

namespace {
// Both directions read this table, so a new JSONType needs a row here, and the array size must
// grow with it.
constexpr std::array<std::pair<JSONType, const char*>, 7> typeNames{{{JSONType::integer, "integer"},
                                                                     {JSONType::string, "string"},
                                                                     {JSONType::boolean, "boolean"},
                                                                     {JSONType::array, "array"},
                                                                     {JSONType::object, "object"},
                                                                     {JSONType::number, "number"},
                                                                     {JSONType::null, "null"}}};
} // namespace

std::string toString(JSONType type) {
    for (const auto& [t, name] : typeNames)
        if (t == type)
            return name;
    // Reached only by a value without a row; all seven enumerators have one, "null" included.
    return "null";
}

std::optional<JSONType> jsonTypeFromString(std::string_view text) {
    // The comparison is exact and case-sensitive: "integer" is found, "Integer" gives no value.
    for (const auto& [t, name] : typeNames)
        if (text == name)
            return t;
    return std::nullopt;
}

nlohmann::ordered_json toJson(const FlowParameter& p) {
    // Ordered JSON keeps the keywords in the order of the assignments below, so moving them
    // changes the dumped text.
    nlohmann::ordered_json out;
    out["type"] = toString(p.type);
    // The test is whether the optional is set, not what it holds: an empty string, a zero minimum
    // or a false uniqueItems is still written.
    if (p.description)
        out["description"] = *p.description;
    if (p.format)
        out["format"] = *p.format;
    if (p.items)
        out["items"] = *p.items;
    if (p.required)
        out["required"] = *p.required;
    if (p.pattern)
        out["pattern"] = *p.pattern;
    if (p.constValue)
        out["const"] = *p.constValue;
    if (p.enumValues)
        out["enum"] = *p.enumValues;
    if (p.multipleOf)
        out["multipleOf"] = *p.multipleOf;
    if (p.minimum)
        out["minimum"] = *p.minimum;
    if (p.maximum)
        out["maximum"] = *p.maximum;
    if (p.minItems)
        out["minItems"] = *p.minItems;
    if (p.maxItems)
        out["maxItems"] = *p.maxItems;
    if (p.uniqueItems)
        out["uniqueItems"] = *p.uniqueItems;
    return out;
}

} // namespace kv::agent
