#include "app/control/perception/PageScriptCall.h"

#include "platform/core/GObjectPtr.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace kv::app {

namespace {

using Completion = std::function<void(PageScriptReply)>;

PageScriptReply replyFrom(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value))
        return std::optional<nlohmann::json>();
    platform::GCharPtr text(jsc_value_to_json(value, 0));
    if (!text)
        return std::optional<nlohmann::json>();
    auto decoded = nlohmann::json::parse(text.get(), nullptr, false);
    if (decoded.is_discarded())
        return std::optional<nlohmann::json>();
    return std::optional(std::move(decoded));
}

void onCalled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Completion> done(static_cast<Completion*>(data));
    platform::GErrorSlot error;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    platform::GObjectPtr<JSCValue> owned(value);
    if (error) {
        (*done)(std::unexpected(PageScriptError{error.message()}));
        return;
    }
    (*done)(replyFrom(value));
}

} // namespace

void callPageScript(WebKitWebView* view, std::string_view body, const PageScriptArguments& arguments,
                    std::function<void(PageScriptReply)> done) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    for (const auto& [name, value] : arguments)
        g_variant_dict_insert(&dict, name.c_str(), "s", value.c_str());
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                   g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
                                                   onCalled, new Completion(std::move(done)));
}

} // namespace kv::app
