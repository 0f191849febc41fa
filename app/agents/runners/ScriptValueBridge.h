#pragma once
// The values a native hands back to a script: an agent value as a script value tree. Numbers become
// numbers, texts texts, lists arrays, dictionaries objects (integer keys written as text), an absent
// value undefined and a JSON null null; anything else (elements, geometry, dates, outcomes) its text.

#include "agent/Core/Value.h"
#include "platform/script/ScriptValue.h"

namespace kv::app {

platform::ScriptValue scriptValueOf(const agent::Value& value);

} // namespace kv::app
