/*
 * Turns values returned by scripts into trees without undefined, by two different routes.
 * Top-level values and array elements go through convertJSValue, which drops undefined and turns
 * NaN into text; once an object is reached, toEngineForm takes over for everything below it. The
 * trees are taken by value and rewritten in place, and the ScriptHandle overloads first get such a
 * tree from toValue.
 */
#include "app/services/ScriptValueConversion.h"

#include "app/services/Logger.h"

#include <cmath>

namespace kv::app {
namespace {

using platform::ScriptArray;
using platform::ScriptMember;
using platform::ScriptNull;
using platform::ScriptObject;
using platform::ScriptValue;

// Declared ahead because the object and value overloads call each other.
void toEngineForm(ScriptValue& value);

void toEngineForm(ScriptObject& object) {
    object.eraseIf([](const ScriptMember& member) { return member.value.isUndefined(); });
    for (auto& member : object)
        toEngineForm(member.value);
}

// The engine's own conversion of a value nested in an object, made in place.
void toEngineForm(ScriptValue& value) {
    if (ScriptArray* array = value.array()) {
        for (auto& element : *array) {
            // Null holds the place, so later elements keep their indexes, unlike in
            // convertJSArray.
            if (element.isUndefined())
                element = ScriptNull{};
            else
                toEngineForm(element);
        }
    } else if (ScriptObject* object = value.object()) {
        toEngineForm(*object);
    }
}

} // namespace

std::optional<ScriptValue> convertJSValue(ScriptValue value) {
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
        return convertJSArray(std::move(*value.array()));
    case ScriptValue::Kind::object:
        return convertJSObject(std::move(*value.object()));
    case ScriptValue::Kind::null:
    case ScriptValue::Kind::boolean:
    case ScriptValue::Kind::string:
        return value;
    }
    return std::nullopt;
}

ScriptArray convertJSArray(ScriptArray array) {
    std::size_t kept = 0;
    // kept never passes the element being read, so compacting in place overwrites only values
    // already moved from: [1, undefined, NaN] writes slots 0 and 1, then shrinks to [1, "NaN"].
    for (auto& element : array)
        if (auto converted = convertJSValue(std::move(element)))
            array[kept++] = std::move(*converted);
    array.resize(kept);
    return array;
}

ScriptObject convertJSObject(ScriptObject object) {
    toEngineForm(object);
    return object;
}

std::optional<ScriptValue> convertJSValue(const platform::ScriptHandle& value) {
    return convertJSValue(value.toValue());
}

ScriptArray convertJSArray(const platform::ScriptHandle& array) {
    ScriptValue value = array.toValue();
    return value.array() ? convertJSArray(std::move(*value.array())) : ScriptArray{};
}

ScriptObject convertJSObject(const platform::ScriptHandle& object) {
    ScriptValue value = object.toValue();
    return value.object() ? convertJSObject(std::move(*value.object())) : ScriptObject{};
}

} // namespace kv::app
