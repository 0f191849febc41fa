/*
 * Wraps a JavaScriptCore context and ties it to the thread that made it. The constructor leaves a
 * pointer to the wrapper on the engine's context, and through it the walker, the Error constructor
 * and the owning thread can be found from a bare value. evaluate() and global() check the thread
 * before they touch the engine; a wrong thread ends the process, while a script's exception is
 * returned as an error.
 */
#include "platform/script/ScriptContext.h"

#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptWalker.h"

#include <cstdio>
#include <cstdlib>

namespace kv::platform {
namespace {

// The ScriptContext that owns an engine context, so that a bare value can be checked and walked.
constexpr const char* ownerKey = "kv-script-context";

// Null for a context made elsewhere, and also once the ScriptContext has been destroyed.
const ScriptContext* ownerOf(JSCContext* context) {
    return static_cast<const ScriptContext*>(g_object_get_data(G_OBJECT(context), ownerKey));
}

[[noreturn]] void abortWith(const char* what, const char* why) {
    std::fprintf(stderr, "%s: %s\n", what, why);
    std::abort();
}

} // namespace

std::string backtraceOf(JSCException* exception) {
    // The text belongs to the exception, so it is copied before the exception can go away.
    const char* text = jsc_exception_get_backtrace_string(exception);
    return text ? std::string(text) : std::string();
}

ScriptValue ScriptHandle::toValue() const {
    return convertScriptValue(value_.get()).value;
}

ScriptContext::ScriptContext() : owner_(std::this_thread::get_id()) {
    if (!scriptEngineConfigured())
        abortWith("ScriptContext", "configureScriptEngine() must run first in main()");
    context_ = adoptGObject(jsc_context_new());
    g_object_set_data(G_OBJECT(context_.get()), ownerKey, this);
    walker_ = script_detail::makeScriptWalker(context_.get());
    errorConstructor_ = adoptGObject(jsc_context_get_value(context_.get(), "Error"));
}

ScriptContext::~ScriptContext() {
    // Values of the context may outlive this object; they must no longer find it.
    g_object_set_data(G_OBJECT(context_.get()), ownerKey, nullptr);
}

JSCValue* ScriptContext::walkerOf(JSCContext* context) {
    const ScriptContext* owner = ownerOf(context);
    return owner ? owner->walker_.get() : nullptr;
}

JSCValue* ScriptContext::errorConstructorOf(JSCContext* context) {
    const ScriptContext* owner = ownerOf(context);
    return owner ? owner->errorConstructor_.get() : nullptr;
}

void ScriptContext::requireOwnerThread(const char* what) const {
    if (std::this_thread::get_id() != owner_)
        abortWith(what, "a script context is used only on the thread that made it");
}

std::expected<ScriptHandle, ScriptError> ScriptContext::evaluate(std::string_view code) {
    requireOwnerThread("ScriptContext::evaluate");
    // An exception left over from earlier use would otherwise be taken for one of this program.
    jsc_context_clear_exception(context_.get());
    auto result =
        adoptGObject(jsc_context_evaluate(context_.get(), code.data(), static_cast<gssize>(code.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
        // Everything is copied out first, because the context owns the exception and clearing may
        // free it.
        ScriptError error{takeGString(jsc_exception_to_string(exception)),
                          jsc_exception_get_line_number(exception),
                          jsc_exception_get_column_number(exception), backtraceOf(exception)};
        jsc_context_clear_exception(context_.get());
        return std::unexpected(std::move(error));
    }
    return ScriptHandle(std::move(result));
}

ScriptHandle ScriptContext::global() {
    requireOwnerThread("ScriptContext::global");
    return ScriptHandle(adoptGObject(jsc_context_get_global_object(context_.get())));
}

void requireScriptThread(JSCValue* value, const char* what) {
    // The thread is compared by way of the value's context, so callers that hold only a JSCValue
    // can be checked too.
    const ScriptContext* owner = ownerOf(jsc_value_get_context(value));
    if (owner && owner->owner() != std::this_thread::get_id())
        abortWith(what, "a script value is used only on the thread that owns its context");
}

} // namespace kv::platform
