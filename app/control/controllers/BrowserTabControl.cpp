#include "app/control/controllers/BrowserTabControl.h"

#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/KevoltaWebView.h"
#include "app/control/EngineWebView.h"
#include "app/control/controllers/MainThreadCall.h"
#include "platform/core/GObjectPtr.h"

#include <algorithm>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::app {
namespace {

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

struct ScriptCallback {
    std::function<void(ScriptResult)> done;
};

void onScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptCallback> callback(static_cast<ScriptCallback*>(data));
    platform::GErrorSlot error;
    platform::GObjectPtr<JSCValue> value(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
    if (error) {
        callback->done(std::unexpected(ScriptError{ScriptErrorKind::exception, error.message()}));
        return;
    }
    if (!value || jsc_value_is_undefined(value.get()) || jsc_value_is_null(value.get())) {
        callback->done(nlohmann::json());
        return;
    }
    const auto text = platform::takeGString(jsc_value_to_json(value.get(), 0));
    callback->done(nlohmann::json::parse(text, nullptr, false));
}

bool selected(const std::shared_ptr<BrowserTab>& tab) {
    auto browser = tab ? tab->browser() : nullptr;
    return browser && browser->selectedBrowserTab.get() == tab;
}

std::optional<TabLoadState> stateOf(const std::shared_ptr<BrowserTab>& tab) {
    auto* view = kevoltaWebViewOf(tab);
    if (!view)
        return std::nullopt;
    return TabLoadState{tab->agentIsRunning().get(), webkit_web_view_is_loading(view->webView()) != 0};
}

bool activeWindow(const std::shared_ptr<BrowserTab>& tab) {
    return tab && tab->webView().isInActiveWindow();
}

} // namespace

void callJavaScriptOn(WebKitWebView* view, const std::string& body, const nlohmann::json& arguments,
                      std::function<void(ScriptResult)> done) {
    GVariant* variant = arguments.is_object() && !arguments.empty() ? toVariant(arguments) : nullptr;
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                   variant, nullptr, nullptr, nullptr, onScriptFinished,
                                                   new ScriptCallback{std::move(done)});
}

BrowserTabControl::BrowserTabControl(std::weak_ptr<BrowserTab> tab) : tab_(std::move(tab)) {}

std::shared_ptr<BrowserTab> BrowserTabControl::browserTab() const {
    return tab_.lock();
}

std::optional<TabLoadState> BrowserTabControl::loadState() {
    auto answer = callOnMainThread<std::optional<TabLoadState>>(
        std::function<std::optional<TabLoadState>()>([tab = tab_] { return stateOf(tab.lock()); }),
        stateTimeout);
    return answer.value_or(std::nullopt);
}

bool BrowserTabControl::isFrontmostTab() {
    return callOnMainThread<bool>(std::function<bool()>([tab = tab_] {
                                      auto strong = tab.lock();
                                      return strong && strong->isFrontmostTab();
                                  }),
                                  stateTimeout)
        .value_or(false);
}

bool BrowserTabControl::isSelectedTab() {
    return callOnMainThread<bool>(std::function<bool()>([tab = tab_] { return selected(tab.lock()); }),
                                  stateTimeout)
        .value_or(false);
}

bool BrowserTabControl::windowIsActive() {
    return callOnMainThread<bool>(std::function<bool()>([tab = tab_] { return activeWindow(tab.lock()); }),
                                  stateTimeout)
        .value_or(false);
}

std::optional<agent::UIElement> BrowserTabControl::webViewElement() {
    // Off the main thread the tab's page access finds the root on the bus itself.
    auto tab = tab_.lock();
    return tab ? tab->webViewElement() : std::nullopt;
}

ScriptResult BrowserTabControl::callJavaScript(const std::string& body, const nlohmann::json& arguments,
                                               std::chrono::milliseconds timeout) {
    if (platform::MainActor::isMainThread())
        return std::unexpected(
            ScriptError{ScriptErrorKind::mainThread, "page scripts are not awaited on the main thread"});
    auto answer = callOnMainThread<ScriptResult>(
        std::function<void(MainThreadReply<ScriptResult>)>(
            [tab = tab_, body, arguments](MainThreadReply<ScriptResult> reply) {
                auto* view = kevoltaWebViewOf(tab.lock());
                if (!view) {
                    reply(std::unexpected(ScriptError{ScriptErrorKind::noPage, "the tab has no web view"}));
                    return;
                }
                callJavaScriptOn(view->webView(), body, arguments,
                                 [reply](ScriptResult result) { reply(std::move(result)); });
            }),
        timeout);
    if (!answer)
        return std::unexpected(ScriptError{ScriptErrorKind::timeout, "the page did not answer in time"});
    return *answer;
}

IdleScriptRun BrowserTabControl::callJavaScriptWhenIdle(const std::string& body,
                                                        const nlohmann::json& arguments,
                                                        std::chrono::milliseconds timeout) {
    if (platform::MainActor::isMainThread())
        return {std::unexpected(ScriptError{ScriptErrorKind::mainThread,
                                            "page scripts are not awaited on the main thread"}),
                std::nullopt};
    auto answer = callOnMainThread<IdleScriptRun>(
        std::function<void(MainThreadReply<IdleScriptRun>)>(
            [tab = tab_, body, arguments](MainThreadReply<IdleScriptRun> reply) {
                const auto before = stateOf(tab.lock());
                auto* view = kevoltaWebViewOf(tab.lock());
                if (!before || !view || pageIsBusy(before)) {
                    reply(IdleScriptRun{std::nullopt, before});
                    return;
                }
                callJavaScriptOn(view->webView(), body, arguments, [tab, reply](ScriptResult result) {
                    reply(IdleScriptRun{std::move(result), stateOf(tab.lock())});
                });
            }),
        timeout);
    if (!answer)
        return {std::unexpected(ScriptError{ScriptErrorKind::timeout, "the page did not answer in time"}),
                std::nullopt};
    return *answer;
}

bool BrowserTabControl::scrollBy(double x, double y) {
    return callOnMainThread<bool>(std::function<bool()>([tab = tab_, x, y] {
                                      auto* view = kevoltaWebViewOf(tab.lock());
                                      if (view)
                                          view->scrollBy(x, y);
                                      return view != nullptr;
                                  }),
                                  stateTimeout)
        .value_or(false);
}

} // namespace kv::app
