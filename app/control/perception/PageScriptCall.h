#pragma once
// Calls one of the fixed page programs in a web view with named arguments and hands back its
// return value as decoded JSON. Main thread only; the completion runs there exactly once.

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

// A failed evaluation: the engine's message.
struct PageScriptError {
    std::string message;
};

// The value of the program; none for undefined (and for a value JSON cannot hold).
using PageScriptReply = std::expected<std::optional<nlohmann::json>, PageScriptError>;

using PageScriptArguments = std::vector<std::pair<std::string, std::string>>;

void callPageScript(WebKitWebView* view, std::string_view body, const PageScriptArguments& arguments,
                    std::function<void(PageScriptReply)> done);

} // namespace kv::app
