#pragma once
// Values a script returned, as the agent's plain values. The script value is the engine's value
// taken out as a tree (platform/script), so these run on any thread.
//
//   undefined          no value
//   null               JsonNull
//   Boolean, string    the same
//   number             a double; NaN becomes the text "NaN" (the infinities stay numbers)
//   array              swiftArray: each element through swiftValue, those with no value left out
//   object             swiftDictionary
//
// An object's dictionary form keeps the engine's values as they are below it: members that are
// undefined are left out, at every level, and a nested NaN stays a number.

#include "agent/Core/Value.h"
#include "platform/script/ScriptValue.h"

#include <optional>

namespace kv::agent {

std::optional<Value> swiftValue(const platform::ScriptValue& value);
// Text keys in the object's order; the empty dictionary for anything that is no object.
Dictionary swiftDictionary(const platform::ScriptValue& value);
List swiftArray(const platform::ScriptArray& elements);

} // namespace kv::agent
