#include "platform/script/ScriptContext.h"

#include "platform/script/ScriptConversion.h"
#include "platform/script/ScriptEngine.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace kv::platform {
namespace {

// The owning thread, stored on the engine's context so that a bare value can be checked.
constexpr const char* ownerKey = "kv-script-owner-thread";

std::size_t threadTag(std::thread::id id) {
    return std::hash<std::thread::id>{}(id) | 1; // never 0, which reads as "no owner"
}

[[noreturn]] void abortWith(const char* what, const char* why) {
    std::fprintf(stderr, "%s: %s\n", what, why);
    std::abort();
}

} // namespace

ScriptValue ScriptHandle::toValue() const {
    return convertScriptValue(value_.get()).value;
}

ScriptContext::ScriptContext() : owner_(std::this_thread::get_id()) {
    if (!scriptEngineConfigured())
        abortWith("ScriptContext", "configureScriptEngine() must run first in main()");
    context_ = adoptGObject(jsc_context_new());
    g_object_set_data(G_OBJECT(context_.get()), ownerKey,
                      reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(threadTag(owner_))));
}

void ScriptContext::requireOwnerThread(const char* what) const {
    if (std::this_thread::get_id() != owner_)
        abortWith(what, "a script context is used only on the thread that made it");
}

std::expected<ScriptHandle, ScriptError> ScriptContext::evaluate(std::string_view code) {
    requireOwnerThread("ScriptContext::evaluate");
    jsc_context_clear_exception(context_.get());
    auto result =
        adoptGObject(jsc_context_evaluate(context_.get(), code.data(), static_cast<gssize>(code.size())));
    if (JSCException* exception = jsc_context_get_exception(context_.get())) {
        ScriptError error{takeGString(jsc_exception_to_string(exception)),
                          jsc_exception_get_line_number(exception)};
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
    JSCContext* context = jsc_value_get_context(value);
    const auto tag = reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(context), ownerKey));
    if (tag != 0 && tag != threadTag(std::this_thread::get_id()))
        abortWith(what, "a script value is used only on the thread that owns its context");
}

} // namespace kv::platform
