#include "app/services/ScriptValueConversion.h"

#include "app/services/Logger.h"

#include <cmath>

namespace kv::app {
namespace {

using platform::ScriptArray;
using platform::ScriptNull;
using platform::ScriptObject;
using platform::ScriptValue;

ScriptValue engineForm(const ScriptValue& value);

ScriptObject engineObject(const ScriptObject& object) {
    ScriptObject result;
    for (const auto& member : object)
        if (!member.value.isUndefined())
            result.appendDistinct(member.key, engineForm(member.value));
    return result;
}

// The engine's own conversion of a value nested in an object.
ScriptValue engineForm(const ScriptValue& value) {
    if (const ScriptArray* array = value.array()) {
        ScriptArray result;
        result.reserve(array->size());
        for (const auto& element : *array)
            result.push_back(element.isUndefined() ? ScriptValue(ScriptNull{}) : engineForm(element));
        return result;
    }
    if (const ScriptObject* object = value.object())
        return engineObject(*object);
    return value;
}

} // namespace

std::optional<ScriptValue> convertJSValue(const ScriptValue& value) {
    switch (value.kind()) {
    case ScriptValue::Kind::undefined:
        return std::nullopt;
    case ScriptValue::Kind::number:
        if (std::isnan(*value.number())) {
            Logger::warn("Converting NaN return value to String for verification.");
            return ScriptValue("NaN");
        }
        return value;
    case ScriptValue::Kind::array:
        return convertJSArray(*value.array());
    case ScriptValue::Kind::object:
        return convertJSObject(*value.object());
    case ScriptValue::Kind::null:
    case ScriptValue::Kind::boolean:
    case ScriptValue::Kind::string:
        return value;
    }
    return std::nullopt;
}

ScriptArray convertJSArray(const ScriptArray& array) {
    ScriptArray result;
    result.reserve(array.size());
    for (const auto& element : array)
        if (auto converted = convertJSValue(element))
            result.push_back(std::move(*converted));
    return result;
}

ScriptObject convertJSObject(const ScriptObject& object) {
    return engineObject(object);
}

std::optional<ScriptValue> convertJSValue(const platform::ScriptHandle& value) {
    return convertJSValue(value.toValue());
}

ScriptArray convertJSArray(const platform::ScriptHandle& array) {
    const ScriptValue value = array.toValue();
    return value.array() ? convertJSArray(*value.array()) : ScriptArray{};
}

ScriptObject convertJSObject(const platform::ScriptHandle& object) {
    const ScriptValue value = object.toValue();
    return value.object() ? convertJSObject(*value.object()) : ScriptObject{};
}

} // namespace kv::app
