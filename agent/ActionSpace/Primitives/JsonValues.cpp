/*
 * Converts between JSON documents and dynamic values by walking both recursively. Text is first
 * scanned for bracket depth, then parsed without exceptions, and the result can be handed to the
 * value conversion. The way back is all or nothing: one item without a JSON form makes the whole
 * conversion return none.
 */
#include "agent/ActionSpace/Primitives/JsonValues.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kv::agent {

namespace {

// Nesting depth of brackets outside strings, stopping once it passes the limit.
bool nestsWithin(std::string_view text, int limit) {
    // With limit 1, "[[" reaches depth 2 and is refused, while "[][]" never exceeds 1. Unmatched
    // closing brackets leave the depth at 0; judging malformed text is left to the parser.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets after it are still ignored.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > limit)
                return false;
        } else if ((c == '}' || c == ']') && depth > 0)
            --depth;
    }
    return true;
}

} // namespace

Value valueFromJson(const nlohmann::ordered_json& json) {
    using T = nlohmann::ordered_json::value_t;
    switch (json.type()) {
    case T::null:
        return Value(JsonNull{});
    case T::boolean:
        return Value(json.get<bool>());
    case T::number_integer:
        return Value(json.get<int64_t>());
    case T::number_unsigned: {
        auto u = json.get<uint64_t>();
        // The parser stores non-negative integers as unsigned, so ordinary numbers such as 5 come
        // through here too. Values above the int64 maximum become doubles and may lose their low
        // digits.
        if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
            return Value(int64_t(u));
        return Value(double(u));
    }
    case T::number_float:
        return Value(json.get<double>());
    case T::string:
        return Value(json.get<std::string>());
    case T::array: {
        std::vector<Value> items;
        items.reserve(json.size());
        for (const auto& item : json)
            items.push_back(valueFromJson(item));
        return Value(List(std::move(items)));
    }
    case T::object: {
        Dictionary dict;
        for (const auto& [key, item] : json.items())
            dict.set(key, valueFromJson(item));
        return Value(std::move(dict));
    }
    // Binary and discarded nodes end up here as an absent value, distinct from JsonNull.
    default:
        return Value();
    }
}

std::optional<nlohmann::ordered_json> parseJson(std::string_view text) {
    // The depth is checked before parsing because the conversion above recurses once per level;
    // the limit bounds its stack use.
    if (!nestsWithin(text, kMaxJsonDepth))
        return std::nullopt;
    // The last argument turns exceptions off, so bad input yields a discarded document.
    auto json = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded())
        return std::nullopt;
    return json;
}

std::optional<nlohmann::ordered_json> jsonFromValue(const Value& value) {
    using Kind = Value::Kind;
    switch (value.kind()) {
    case Kind::boolean:
        return nlohmann::ordered_json(*value.get<bool>());
    case Kind::integer:
        return nlohmann::ordered_json(*value.get<int64_t>());
    case Kind::float32:
        // JSON has no notation for infinity or NaN.
        if (!std::isfinite(*value.get<float>()))
            return std::nullopt;
        return nlohmann::ordered_json(double(*value.get<float>()));
    case Kind::float64:
        if (!std::isfinite(*value.get<double>()))
            return std::nullopt;
        return nlohmann::ordered_json(*value.get<double>());
    case Kind::string:
        return nlohmann::ordered_json(*value.string());
    case Kind::jsonNull:
        return nlohmann::ordered_json(nullptr);
    case Kind::list: {
        auto out = nlohmann::ordered_json::array();
        for (const auto& item : *value.list()) {
            auto json = jsonFromValue(item);
            if (!json)
                return std::nullopt;
            out.push_back(std::move(*json));
        }
        return out;
    }
    case Kind::dictionary: {
        const Dictionary& dict = *value.dictionary();
        // Checked before the loop, so a dictionary with another key type is refused even when it
        // is empty.
        if (dict.keyType() != Dictionary::KeyType::string)
            return std::nullopt;
        auto out = nlohmann::ordered_json::object();
        for (const auto& [key, item] : dict) {
            const auto* name = std::get_if<std::string>(&key);
            auto json = name ? jsonFromValue(item) : std::nullopt;
            if (!json)
                return std::nullopt;
            out[*name] = std::move(*json);
        }
        return out;
    }
    default:
        return std::nullopt;
    }
}

} // namespace kv::agent
