#pragma once
// The script half of the conversion of script values: a function, made in a context before any other
// script runs there, that walks a value and writes it as one JSON text in which every string carries
// a leading "s" and the values JSON cannot hold are tagged strings ("u" undefined, "n" NaN, "i" and
// "j" the infinities, "z" negative zero). Walking in the engine and parsing one text is an order of
// magnitude faster than reading every value through the engine's object interface.
//
// Internal to ScriptContext and ScriptConversion.

#include "platform/core/GObjectPtr.h"

#include <jsc/jsc.h>

namespace kv::platform::script_detail {

// The walker for context, made fresh; it uses the language's built-ins as they are when it is made.
GObjectPtr<JSCValue> makeScriptWalker(JSCContext* context);

} // namespace kv::platform::script_detail
