#pragma once
// The script engine's own syntax check of a line of a stored program, run without evaluating it.

#include <functional>
#include <string_view>

namespace kv::app {

// A check bound to one script context made on the calling thread, which must keep to that thread.
// The script engine must be configured (ScriptEngine.h).
std::function<bool(std::string_view)> makeScriptSyntaxCheck();

} // namespace kv::app
