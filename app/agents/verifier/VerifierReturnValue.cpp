/*
 * Turns what a program returned into JSON for the verifier's request. returnValueForVerifier
 * chooses by the variant's alternative; a script value passes through convertJSValue and then
 * scriptValueToJson, which calls itself for nested arrays and objects and hands numbers to
 * numberToJson.
 */
#include "app/agents/verifier/VerifierReturnValue.h"

#include "app/services/ScriptValueConversion.h"

#include <cmath>

namespace kv::app {

namespace {

nlohmann::ordered_json numberToJson(double number) {
    if (!std::isfinite(number))
        return nullptr;
    constexpr double exactIntegers = 9007199254740992.0; // 2^53
    // Up to 2^53 a double holds every integer exactly, so the cast loses nothing: 42.0 becomes 42.
    // 1.5 and 1e300 stay doubles; casting the latter would overflow int64, which is undefined.
    if (number == std::trunc(number) && std::fabs(number) <= exactIntegers)
        return static_cast<std::int64_t>(number);
    return number;
}

} // namespace

nlohmann::ordered_json scriptValueToJson(const platform::ScriptValue& value) {
    using Kind = platform::ScriptValue::Kind;
    switch (value.kind()) {
    case Kind::undefined:
    case Kind::null:
        return nullptr;
    case Kind::boolean:
        return *value.boolean();
    case Kind::number:
        return numberToJson(*value.number());
    case Kind::string:
        return *value.string();
    case Kind::array: {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& element : *value.array())
            out.push_back(scriptValueToJson(element));
        return out;
    }
    case Kind::object: {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& member : *value.object())
            out[member.key] = scriptValueToJson(member.value);
        return out;
    }
    }
    return nullptr;
}

nlohmann::ordered_json returnValueForVerifier(const VerifierReturnValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* script = std::get_if<platform::ScriptValue>(&value)) {
        if (auto converted = convertJSValue(*script))
            return scriptValueToJson(*converted);
        // When convertJSValue yields nothing, this text goes out instead of a JSON null.
        return "undefined";
    }
    return "";
}

} // namespace kv::app
