#pragma once
// A JavaScript context owned by the thread that creates it. Every call on the context and on its
// values (ScriptHandle) must come from that thread; a call from another thread aborts. Values leave
// the thread only as ScriptValue trees (ScriptConversion.h).
//
// The engine must be configured first (ScriptEngine.h); creating a context before that aborts.

#include "platform/core/GObjectPtr.h"
#include "platform/script/ScriptValue.h"

#include <jsc/jsc.h>

#include <expected>
#include <string>
#include <string_view>
#include <thread>

namespace kv::platform {

// An uncaught exception of a script: its text as the engine gives it ("Error: boom", "SyntaxError: ...",
// "JavaScript execution terminated." when the watchdog ended the script), with the line when known.
struct ScriptError {
    std::string message;
    unsigned line = 0;
    unsigned column = 0;
    // The engine's backtrace, empty when it has none (a thrown string, a syntax error).
    std::string stack;
};

// One value of a context, owned; usable only on the context's thread.
class ScriptHandle {
public:
    explicit ScriptHandle(GObjectPtr<JSCValue> value) : value_(std::move(value)) {}
    JSCValue* raw() const { return value_.get(); }

    // The value as a plain tree (see convertScriptValue for the limits).
    ScriptValue toValue() const;

private:
    GObjectPtr<JSCValue> value_;
};

class ScriptContext {
public:
    ScriptContext();
    ~ScriptContext();
    ScriptContext(const ScriptContext&) = delete;
    ScriptContext& operator=(const ScriptContext&) = delete;

    // Runs code as a program; its completion value, or the uncaught exception (which is then cleared).
    std::expected<ScriptHandle, ScriptError> evaluate(std::string_view code);

    // The global object, for installing values and functions.
    ScriptHandle global();

    JSCContext* raw() const { return context_.get(); }
    std::thread::id owner() const { return owner_; }

    // The value walker of a context made by a ScriptContext; nullptr for other contexts.
    static JSCValue* walkerOf(JSCContext* context);
    // The context's own Error constructor as it was before any script ran; nullptr for contexts not
    // made by a ScriptContext.
    static JSCValue* errorConstructorOf(JSCContext* context);

private:
    void requireOwnerThread(const char* what) const;

    GObjectPtr<JSCContext> context_;
    std::thread::id owner_;
    // Made before any script runs, so that scripts cannot alter the built-ins it uses.
    GObjectPtr<JSCValue> walker_;
    GObjectPtr<JSCValue> errorConstructor_;
};

// The engine's backtrace of an exception; empty when it has none.
std::string backtraceOf(JSCException* exception);

// Aborts unless the calling thread owns the context of value (a context not made by a ScriptContext
// has no recorded owner and passes).
void requireScriptThread(JSCValue* value, const char* what);

} // namespace kv::platform
