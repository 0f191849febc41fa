/*
 * Converts a script's value tree into the agent's values by two recursions that differ in how they
 * treat NaN. swiftValue serves the top level and arrays reached without passing an object; from
 * the first object down, swiftDictionary and dictionaryForm call each other. So [NaN] becomes the
 * text "NaN" in a list, while [{k: NaN}] keeps a number under k.
 */
#include "agent/Experimental/ScriptValues.h"

#include <cmath>

namespace kv::agent {

namespace {

// The engine's own conversion below an object: undefined is left out, numbers stay numbers.
std::optional<Value> dictionaryForm(const platform::ScriptValue& value) {
    using Kind = platform::ScriptValue::Kind;
    switch (value.kind()) {
    case Kind::undefined:
        return std::nullopt;
    case Kind::null:
        return Value(JsonNull{});
    case Kind::boolean:
        return Value(*value.boolean());
    case Kind::number:
        return Value(*value.number());
    case Kind::string:
        return Value(*value.string());
    case Kind::array: {
        List list;
        // Undefined elements leave no gap: [1, undefined, 2] becomes a list of two, so later
        // positions shift.
        for (const auto& element : *value.array())
            if (auto converted = dictionaryForm(element))
                list.push_back(std::move(*converted));
        return Value(std::move(list));
    }
    case Kind::object:
        return Value(swiftDictionary(value));
    }
    return std::nullopt;
}

} // namespace

std::optional<Value> swiftValue(const platform::ScriptValue& value) {
    using Kind = platform::ScriptValue::Kind;
    switch (value.kind()) {
    case Kind::undefined:
        return std::nullopt;
    case Kind::null:
        return Value(JsonNull{});
    case Kind::boolean:
        return Value(*value.boolean());
    case Kind::number:
        // JSON-style text stands in for NaN only on this path; the infinities pass through as
        // doubles.
        if (std::isnan(*value.number()))
            return Value("NaN");
        return Value(*value.number());
    case Kind::string:
        return Value(*value.string());
    case Kind::array:
        return Value(swiftArray(*value.array()));
    case Kind::object:
        return Value(swiftDictionary(value));
    }
    return std::nullopt;
}

Dictionary swiftDictionary(const platform::ScriptValue& value) {
    Dictionary dictionary;
    // Null for every kind but object, arrays included, which gives the empty dictionary.
    const platform::ScriptObject* object = value.object();
    if (!object)
        return dictionary;
    for (const auto& member : *object)
        if (auto converted = dictionaryForm(member.value))
            dictionary.set(member.key, std::move(*converted));
    return dictionary;
}

List swiftArray(const platform::ScriptArray& elements) {
    List list;
    // Uses swiftValue, not dictionaryForm, so nested arrays keep the treatment of the top level.
    for (const auto& element : elements)
        if (auto converted = swiftValue(element))
            list.push_back(std::move(*converted));
    return list;
}

} // namespace kv::agent
