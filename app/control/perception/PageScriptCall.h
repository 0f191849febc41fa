#pragma once
// Calls one of the agent's fixed page programs in a web view with named arguments and hands back its
// return value as decoded JSON. The programs run in the agent's own script world (AgentScriptWorld.h),
// so the functions they call are the engine's, never ones the page put in their place; their values
// are read through the bounded reader, as every value from a page is. Main thread only; the
// completion runs there exactly once.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

// A failed evaluation (the engine's message), or a value too deeply nested to read.
struct PageScriptError {
    std::string message;
};

// The value of the program; none for undefined and null (and for a value JSON cannot hold).
using PageScriptReply = std::expected<std::optional<nlohmann::json>, PageScriptError>;

// The arguments are an object of named values of any JSON type but null (empty or null: none); lists of
// texts reach the program as arrays of strings.
void callPageScript(WebKitWebView* view, std::string_view body, const nlohmann::json& arguments,
                    std::function<void(PageScriptReply)> done);

// The reply for the JSON text the engine made of a program's value (null: it could make none).
PageScriptReply pageScriptReplyFromJson(const char* text);

} // namespace kv::app
