/*
 * Runs a script body in a web view, in the agent's script world, and hands its result to a
 * callback as JSON. The arguments go out as a GVariant dictionary; the result comes back as a
 * JavaScript value, is written as JSON text and parsed from that. The callback travels through the
 * C interface as a heap object, made when the call starts and freed when it completes.
 */
#include "app/control/perception/PageScriptCall.h"

#include "app/browser/AgentScriptWorld.h"
#include "platform/core/GObjectPtr.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

namespace kv::app {

namespace {

using Completion = std::function<void(PageScriptReply)>;

// Calls itself for nested values. The variant returned is a floating reference, which the
// enclosing builder takes over, so nothing is released here. Texts pass as C strings and so end at
// the first zero byte.
GVariant* toVariant(const nlohmann::json& value) {
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [key, item] : value.items())
            g_variant_builder_add(&builder, "{sv}", key.c_str(), toVariant(item));
        return g_variant_builder_end(&builder);
    }
    case nlohmann::json::value_t::array: {
        // Lists of texts (and empty lists) go as "as", which the engine turns into arrays of strings.
        if (std::all_of(value.begin(), value.end(), [](const auto& item) { return item.is_string(); })) {
            GVariantBuilder strings;
            g_variant_builder_init(&strings, G_VARIANT_TYPE("as"));
            for (const auto& item : value)
                g_variant_builder_add(&strings, "s", item.template get_ref<const std::string&>().c_str());
            return g_variant_builder_end(&strings);
        }
        // Any other list is sent with each item boxed in its own variant, since a GVariant array
        // has a single element type: [1, "a"] becomes an "av" of an int64 and a string.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("av"));
        for (const auto& item : value)
            g_variant_builder_add(&builder, "v", toVariant(item));
        return g_variant_builder_end(&builder);
    }
    case nlohmann::json::value_t::string:
        return g_variant_new_string(value.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::boolean:
        return g_variant_new_boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
        return g_variant_new_int64(value.get<int64_t>());
    case nlohmann::json::value_t::number_float:
        return g_variant_new_double(value.get<double>());
    default:
        // No null in GVariant: an empty string stands for it (callers pass no nulls).
        return g_variant_new_string("");
    }
}

// A script that returns nothing is a success without a value, kept apart from the error that
// onCalled reports when the call itself fails.
PageScriptReply replyFrom(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value))
        return std::optional<nlohmann::json>();
    platform::GCharPtr text(jsc_value_to_json(value, 0));
    return agent::pageScriptReplyFromJson(text.get());
}

void onCalled(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the callback that callPageScript allocated, so it is freed on both ways out.
    std::unique_ptr<Completion> done(static_cast<Completion*>(data));
    platform::GErrorSlot error;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out());
    // The finish call hands over a reference to the result; it is held here until replyFrom has
    // read the value.
    platform::GObjectPtr<JSCValue> owned(value);
    if (error) {
        (*done)(std::unexpected(PageScriptError{error.message()}));
        return;
    }
    (*done)(replyFrom(value));
}

} // namespace

void callPageScript(WebKitWebView* view, std::string_view body, const nlohmann::json& arguments,
                    std::function<void(PageScriptReply)> done) {
    // Each key becomes a variable the script can read, as "limit" does in the watch program.
    // Arguments that are empty or no object are sent as none.
    GVariant* variant = arguments.is_object() && !arguments.empty() ? toVariant(arguments) : nullptr;
    // The length goes along, so the body needs no terminating zero. No cancellable is given, so a
    // started call cannot be cancelled from here.
    webkit_web_view_call_async_javascript_function(view, body.data(), static_cast<gssize>(body.size()),
                                                   variant, agentScriptWorld, nullptr, nullptr, onCalled,
                                                   new Completion(std::move(done)));
}

} // namespace kv::app
