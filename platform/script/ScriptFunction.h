#pragma once
// Native functions for a script context: C++ callables that a script calls by name. A native runs on
// the context's thread, receives the call's arguments as bare values of that context and returns a
// value tree, or an error that the calling statement throws (a JavaScript Error with that message).
//
// Values given back to the script are built fresh from their trees, so nothing a native returns can
// alias engine state of another context.

#include "platform/core/GObjectPtr.h"
#include "platform/script/ScriptContext.h"
#include "platform/script/ScriptValue.h"

#include <jsc/jsc.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// The arguments of one call of a native, valid only while the native runs.
class ScriptCall {
public:
    ScriptCall(JSCContext* context, GPtrArray* arguments) : context_(context), arguments_(arguments) {}
    std::size_t size() const { return arguments_ ? arguments_->len : 0; }
    // The argument at index, nullptr past the end.
    JSCValue* raw(std::size_t index) const;
    // The argument at index as a tree; undefined past the end.
    ScriptValue value(std::size_t index) const;
    JSCContext* context() const { return context_; }

private:
    JSCContext* context_;
    GPtrArray* arguments_;
};

// Raised in the calling script as a JavaScript Error with this message.
struct ScriptThrow {
    std::string message;
};

using NativeResult = std::expected<ScriptValue, ScriptThrow>;
using NativeFunction = std::function<NativeResult(const ScriptCall&)>;

// A function value that calls fn; it keeps fn for as long as the engine keeps the function.
GObjectPtr<JSCValue> makeNativeFunction(ScriptContext& context, std::string_view name, NativeFunction fn);
// Sets the global name of the context to a function that calls fn.
void installNativeFunction(ScriptContext& context, std::string_view name, NativeFunction fn);

// A new value of the context with the contents of the tree.
GObjectPtr<JSCValue> makeScriptValue(JSCContext* context, const ScriptValue& value);

// What becomes of an exception that a called script function does not catch: it is returned as the
// call's error, or left pending so that the native calling the function throws it on return.
enum class ScriptErrors { report, propagate };

// Calls a function value with no arguments on the context's thread. An exception it throws and does
// not catch is its error (or stays pending); a value that is not a function is an error either way.
std::expected<void, ScriptError> callScriptFunction(JSCValue* function,
                                                    ScriptErrors errors = ScriptErrors::report);

// The line of the script statement that is calling the native running now (an Error made here
// reports the line of the innermost script frame); absent when the engine reports none.
std::optional<int> currentScriptLine(JSCContext* context);

} // namespace kv::platform
