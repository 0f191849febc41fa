/*
 * Hands each line to JavaScriptCore's syntax check in one shared context, which the returned
 * function keeps alive.
 */
#include "app/agents/saved_actions/ScriptSyntaxCheck.h"

#include "platform/script/ScriptContext.h"

#include <memory>
#include <string>

namespace kv::app {

std::function<bool(std::string_view)> makeScriptSyntaxCheck() {
    auto context = std::make_shared<platform::ScriptContext>();
    return [context](std::string_view line) {
        // The engine takes a C string, and a string_view need not end in a null.
        const std::string code(line);
        JSCException* exception = nullptr;
        const auto result = jsc_context_check_syntax(context->raw(), code.c_str(), gssize(code.size()),
                                                     JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr, 1, &exception);
        // The exception is handed over with ownership, so it is released here; the answer rests on
        // the result code alone.
        if (exception)
            g_object_unref(exception);
        return result == JSC_CHECK_SYNTAX_RESULT_SUCCESS;
    };
}

} // namespace kv::app
