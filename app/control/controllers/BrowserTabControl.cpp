/*
 * Gives callers on other threads access to a browser tab by sending small jobs to the main thread
 * and waiting for their answers with a time limit. State queries return a plain value from the
 * job, while script calls hand over a reply that is completed when the page answers. The tab is
 * held weakly and looked up again inside each job, so a closed tab gives an empty, false or error
 * answer.
 */
#include "app/control/controllers/BrowserTabControl.h"

#include "app/browser/Browser.h"
#include "app/browser/BrowserTab.h"
#include "app/browser/KevoltaWebView.h"
#include "app/control/EngineWebView.h"
#include "app/control/controllers/MainThreadCall.h"
#include "app/control/perception/PageScriptCall.h"
#include "platform/core/GObjectPtr.h"

#include <algorithm>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kv::app {
namespace {

bool selected(const std::shared_ptr<BrowserTab>& tab) {
    auto browser = tab ? tab->browser() : nullptr;
    return browser && browser->selectedBrowserTab.get() == tab;
}

// The tab is dereferenced only once a view was found, so this relies on kevoltaWebViewOf giving
// null for an expired tab.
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

// Returns without waiting; done receives the result when the page replies. A failed reply is
// passed on as an exception error with its message, and a reply without a value becomes JSON null,
// so callers can tell an empty result from a failure.
void callJavaScriptOn(WebKitWebView* view, const std::string& body, const nlohmann::json& arguments,
                      std::function<void(ScriptResult)> done) {
    callPageScript(view, body, arguments, [done = std::move(done)](PageScriptReply reply) {
        if (!reply)
            done(std::unexpected(ScriptError{ScriptErrorKind::exception, std::move(reply.error().message)}));
        else
            done(std::move(*reply).value_or(nlohmann::json()));
    });
}

BrowserTabControl::BrowserTabControl(std::weak_ptr<BrowserTab> tab) : tab_(std::move(tab)) {}

std::shared_ptr<BrowserTab> BrowserTabControl::browserTab() const {
    return tab_.lock();
}

// The job captures a copy of the weak pointer instead of this object, so it can still run
// harmlessly if the wait has ended and this object is gone.
std::optional<TabLoadState> BrowserTabControl::loadState() {
    auto answer = callOnMainThread<std::optional<TabLoadState>>(
        std::function<std::optional<TabLoadState>()>([tab = tab_] { return stateOf(tab.lock()); }),
        stateTimeout);
    // Two layers of absence are folded into one: no answer in time and a tab without a view both
    // give nullopt.
    return answer.value_or(std::nullopt);
}

// False also stands for a closed tab or an answer that did not come in time, so it doesn't prove
// that another tab is in front.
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

// Refused on the main thread, since waiting there would block the thread that has to start the
// script and deliver its result. The job only starts the script and returns; the reply it was
// given wakes the waiting caller later.
ScriptResult BrowserTabControl::callJavaScript(const std::string& body, const nlohmann::json& arguments,
                                               std::chrono::milliseconds timeout) {
    if (platform::MainActor::isMainThread())
        return std::unexpected(
            ScriptError{ScriptErrorKind::mainThread, "page scripts are not awaited on the main thread"});
    auto answer = callOnMainThread<ScriptResult>(
        std::function<void(MainThreadReply<ScriptResult>)>(
            [tab = tab_, body, arguments](MainThreadReply<ScriptResult> reply) {
                auto* view = kevoltaWebViewOf(tab.lock());
                // Replying at once spares the caller the full timeout when there is no page to
                // ask.
                if (!view) {
                    reply(std::unexpected(ScriptError{ScriptErrorKind::noPage, "the tab has no web view"}));
                    return;
                }
                callJavaScriptOn(view->webView(), body, arguments,
                                 [reply](ScriptResult result) { reply(std::move(result)); });
            }),
        timeout);
    // A timeout ends the wait only. The script may already have started, so its effects on the
    // page can't be ruled out.
    if (!answer)
        return std::unexpected(ScriptError{ScriptErrorKind::timeout, "the page did not answer in time"});
    return *answer;
}

// Runs the script only if the page is idle, and reports the tab's state along with the result. The
// idle check and the start share one main-thread job, so no other main-thread work can slip in
// between them, as it could with loadState followed by callJavaScript.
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
                // An empty result together with the state seen here means the script was not
                // started, which differs from a script that ran and failed.
                if (!before || !view || pageIsBusy(before)) {
                    reply(IdleScriptRun{std::nullopt, before});
                    return;
                }
                // The state is read again once the script has answered, so the caller sees whether
                // it set the page loading. The weak pointer is locked anew because the tab may
                // have closed meanwhile.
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

// True means that a web view was there to receive the scroll, not that the page moved; a page
// already at its end gives true as well.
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
