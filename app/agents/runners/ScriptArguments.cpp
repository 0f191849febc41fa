/*
 * Builds one line of text from a script call's arguments, with JavaScriptCore turning them into
 * strings.
 */
#include "app/agents/runners/ScriptArguments.h"

#include "platform/core/GObjectPtr.h"

#include <algorithm>

namespace kv::app {

std::string joinedArguments(const platform::ScriptCall& call) {
    std::string text;
    const std::size_t count = std::min<std::size_t>(call.size(), 10);
    for (std::size_t i = 0; i < count; ++i) {
        JSCValue* argument = call.raw(i);
        if (jsc_value_is_undefined(argument))
            continue;
        // Tests the text, not the index, so a skipped first argument leaves no leading blank:
        // (undefined, 1, 2) gives "1 2".
        if (!text.empty())
            text += ' ';
        text += platform::takeGString(jsc_value_to_string(argument));
    }
    return text;
}

} // namespace kv::app
