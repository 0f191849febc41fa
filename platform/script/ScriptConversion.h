#pragma once
// The one way a value leaves the JavaScript engine: a walk on the thread that owns the value's context
// that copies it into a ScriptValue tree (ScriptValue.h tells what each kind becomes). The walk runs
// as a script in the value's context, so it counts against the watchdog; a walk the watchdog ends
// gives undefined, cut.
//
// Members are read as a script would read them, so getters and proxies run; an exception they throw
// is cleared and the member reads as undefined. The walk is bounded: a member that refers back to an
// object being walked (a cycle) and anything nested deeper than maxDepth read as undefined; once
// maxValues values are read, the rest read as undefined and arrays end early. The result says
// whether anything was cut.
//
// A native function installed in a ScriptContext receives bare JSCValue arguments: it converts them
// here, on the script thread, and hands only the trees onwards.

#include "platform/script/ScriptValue.h"

#include <jsc/jsc.h>

#include <cstddef>

namespace kv::platform {

struct ScriptConversionLimits {
    std::size_t maxDepth = 200;
    std::size_t maxValues = 2'000'000;
};

struct ScriptConversion {
    ScriptValue value;
    bool truncated = false;
};

// Must run on the thread that owns value's context; aborts otherwise.
ScriptConversion convertScriptValue(JSCValue* value, const ScriptConversionLimits& limits = {});

} // namespace kv::platform
