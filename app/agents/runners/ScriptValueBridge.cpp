/*
 * Converts an agent value into the tree a script receives, choosing by the value's kind and
 * calling itself for the items of lists and dictionaries. Each case reads the value only through
 * the accessor that matches its kind, which is what makes the unchecked dereferences valid.
 */
#include "app/agents/runners/ScriptValueBridge.h"

#include "agent/Core/ReturnValueText.h"

#include <string>

namespace kv::app {

using platform::ScriptValue;

ScriptValue scriptValueOf(const agent::Value& value) {
    using Kind = agent::Value::Kind;
    switch (value.kind()) {
    case Kind::nil:
        return ScriptValue();
    case Kind::jsonNull:
        return ScriptValue(platform::ScriptNull{});
    case Kind::boolean:
        return ScriptValue(*value.get<bool>());
    case Kind::integer:
        // Script numbers are doubles, so integers are exact up to 2^53; 9007199254740993 arrives
        // as 9007199254740992.
        return ScriptValue(static_cast<double>(*value.get<int64_t>()));
    case Kind::float32:
        // Widening keeps the float's own value, so 0.1f shows in the script as
        // 0.10000000149011612.
        return ScriptValue(static_cast<double>(*value.get<float>()));
    case Kind::float64:
        return ScriptValue(*value.get<double>());
    case Kind::string:
        return ScriptValue(*value.string());
    case Kind::list: {
        platform::ScriptArray items;
        items.reserve(value.list()->size());
        for (const auto& item : *value.list())
            items.push_back(scriptValueOf(item));
        return ScriptValue(std::move(items));
    }
    case Kind::dictionary: {
        platform::ScriptObject members;
        for (const auto& [key, item] : *value.dictionary()) {
            std::string name = std::holds_alternative<std::string>(key)
                                   ? std::get<std::string>(key)
                                   : std::to_string(std::get<int64_t>(key));
            members.set(std::move(name), scriptValueOf(item));
        }
        return ScriptValue(std::move(members));
    }
    default:
        return ScriptValue(agent::stringifyValue(value));
    }
}

} // namespace kv::app
