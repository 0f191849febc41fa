/*
 * Calls the page's find functions through WebKit's asynchronous script call and turns the answer
 * into a whole number or none. The public methods pack their arguments and go through call, which
 * hands a heap-allocated Pending to finished. Destroying the object cancels the shared
 * cancellable, and finished then drops the answer.
 */
#include "app/frame/WebViewFindPage.h"

#include "app/browser/DeferredWebView.h"

#include <webkit2/webkit2.h>

#include <cmath>
#include <limits>

namespace kv::app {

namespace {

struct Pending {
    std::function<void(std::optional<long long>)> done;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the ownership given up in call, so each return below frees the callback.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(error);
        // A cancelled call means the WebViewFindPage has gone, and whatever done captured may have
        // gone with it. Other errors are reported as no count.
        if (cancelled || !pending->done)
            return;
        pending->done(std::nullopt);
        return;
    }
    std::optional<long long> count;
    if (value) {
        const bool isNumber = jsc_value_is_number(value);
        count = wholeNumberOf(isNumber ? jsc_value_to_double(value) : 0, isNumber);
        g_object_unref(value);
    }
    if (pending->done)
        pending->done(count);
}

} // namespace

std::optional<long long> wholeNumberOf(double value, bool isNumber) {
    if (!isNumber || !std::isfinite(value) || value != std::trunc(value))
        return std::nullopt;
    // The largest long long, 2^63 - 1, rounds up to 2^63 as a double, which no longer fits; hence
    // >= here. The smallest, -2^63, is exact and allowed.
    if (value < static_cast<double>(std::numeric_limits<long long>::min()) ||
        value >= static_cast<double>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return static_cast<long long>(value);
}

WebViewFindPage::WebViewFindPage(std::weak_ptr<TabWebView> view)
    : view_(std::move(view)), cancellable_(g_cancellable_new()) {}

WebViewFindPage::~WebViewFindPage() {
    g_cancellable_cancel(cancellable_.get());
}

void WebViewFindPage::call(const char* body, GVariant* arguments,
                           std::function<void(std::optional<long long>)> done) {
    const auto view = engineViewOf(view_.lock());
    if (!view) {
        // The packed arguments are still a floating reference, which nobody takes over here, so it
        // is sunk and released. done is not called on this path.
        if (arguments)
            g_variant_unref(g_variant_ref_sink(arguments));
        return;
    }
    webkit_web_view_call_async_javascript_function(view->webView(), body, -1, arguments, nullptr, nullptr,
                                                   cancellable_.get(), &finished,
                                                   new Pending{std::move(done)});
}

void WebViewFindPage::highlight(const std::string& text, std::function<void(std::optional<long long>)> done) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // The key is the name under which the script sees the value, so it must match the t in
    // highlightScript.
    g_variant_dict_insert_value(&dict, "t", g_variant_new_string(text.c_str()));
    call(highlightScript, g_variant_dict_end(&dict), std::move(done));
}

void WebViewFindPage::clearHighlights() {
    call("WKWebView_clearHighlights();", nullptr, {});
}

void WebViewFindPage::scrollToHighlight(long long index) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "i", g_variant_new_int64(index));
    call("WKWebView_animateAndScrollToHighlight(i);", g_variant_dict_end(&dict), {});
}

} // namespace kv::app
