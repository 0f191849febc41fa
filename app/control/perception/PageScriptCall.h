#pragma once
// Calls one of the agent's fixed page programs in a web view with named arguments and hands back its
// return value as decoded JSON. The programs run in the agent's own script world (AgentScriptWorld.h),
// so the functions they call are the engine's, never ones the page put in their place; their values
// are read through the bounded reader, as every value from a page is. Main thread only; the
// completion runs there exactly once.

#include "agent/Perception/PageScriptReply.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

using agent::PageScriptError;
using agent::PageScriptReply;

// The arguments are an object of named values of any JSON type but null (empty or null: none); lists of
// texts reach the program as arrays of strings.
void callPageScript(WebKitWebView* view, std::string_view body, const nlohmann::json& arguments,
                    std::function<void(PageScriptReply)> done);

} // namespace kv::app
