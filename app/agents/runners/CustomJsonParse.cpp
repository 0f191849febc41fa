#include "app/agents/runners/CustomJsonParse.h"

#include "agent/Experimental/AsyncHelper.h"
#include "app/services/Logger.h"
#include "platform/script/ScriptFunction.h"

#include <optional>

namespace kv::app {

namespace {

// The parser runs in the script: the whole text goes straight to the engine's parser (so a plain
// reply costs one parse), and only a text it rejects is cut by the native and parsed once more. The
// parser is called as a function with the text as its argument; no source is generated from it.
constexpr const char* installer = R"(const originalJsonParse = JSON.parse;
var customJsonParse = (function (parse, cut) {
    return function customJsonParse(text) {
        const whole = String(text);
        try {
            return parse(whole);
        } catch (error) {
        }
        const part = cut(whole);
        if (typeof part !== 'string')
            return null;
        try {
            return parse(part);
        } catch (error) {
            return null;
        }
    };
})(originalJsonParse, globalThis.__kvCutJson);
delete globalThis.__kvCutJson;
JSON.parse = customJsonParse;
)";

} // namespace

std::vector<std::string> customJsonParseCandidates(std::string_view text) {
    std::vector<std::string> candidates{std::string(text)};
    if (auto cut = agent::cutJsonText(text))
        candidates.push_back(std::move(*cut));
    return candidates;
}

void installCustomJSONParse(platform::ScriptContext& context) {
    platform::installNativeFunction(context, "__kvCutJson",
                                    [](const platform::ScriptCall& call) -> platform::NativeResult {
                                        const platform::ScriptValue argument = call.value(0);
                                        const std::string* text = argument.string();
                                        if (!text)
                                            return platform::ScriptValue();
                                        Logger::debug("Custom JSON.parse input:\n" + *text);
                                        if (auto cut = agent::cutJsonText(*text))
                                            return platform::ScriptValue(std::move(*cut));
                                        return platform::ScriptValue();
                                    });
    if (auto installed = context.evaluate(installer); !installed)
        Logger::error("installing the tolerant JSON.parse failed: " + installed.error().message);
}

} // namespace kv::app
