/*
 * Runs a JavaScript function body in a web view and waits for the result by turning the main loop.
 * callPageFunction shares one Answer with takeReply, which runs from the loop turns inside
 * serveUntil, stores the text and then sets done to end the wait.
 */
#include "app/ui/testing/PageFunction.h"

#include "app/ui/testing/KitTestSession.h"

#include <webkit2/webkit2.h>

#include <memory>

namespace kv::app::testing {

namespace {

struct Answer {
    PageValue value = PageValue::text;
    bool done = false;
    std::optional<std::string> text;
};

std::string textOf(JSCValue* value, PageValue kind) {
    char* text = kind == PageValue::json ? jsc_value_to_json(value, 0) : jsc_value_to_string(value);
    // jsc_value_to_json gives null for a value JSON cannot express, such as undefined.
    std::string out = text ? text : "undefined";
    g_free(text);
    return out;
}

void takeReply(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes over the box allocated for this call, so it is freed on return whatever the reply was.
    std::unique_ptr<std::shared_ptr<Answer>> box(static_cast<std::shared_ptr<Answer>*>(data));
    Answer& answer = **box;
    GError* error = nullptr;
    if (JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
        answer.text = textOf(value, answer.value);
        g_object_unref(value);
    } else if (answer.value == PageValue::json) {
        // Only JSON callers get the message; for text a failure leaves the answer without a value.
        answer.text = std::string("error: ") + (error ? error->message : "");
    }
    if (error)
        g_error_free(error);
    answer.done = true;
}

} // namespace

std::optional<std::string> callPageFunction(WebKitWebView* view, const std::string& body,
                                            const PageCall& call) {
    auto answer = std::make_shared<Answer>();
    answer->value = call.value;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, call.arguments, call.world,
                                                   nullptr, nullptr, takeReply,
                                                   new std::shared_ptr<Answer>(answer));
    serveUntil([&] { return answer->done; }, call.guard);
    return answer->text;
}

} // namespace kv::app::testing
