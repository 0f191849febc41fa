/*
 * Carries a script's tab requests to the browser tab, touching the tab inside closures that run on
 * the main thread. Reading or setting the running flag waits for the result, while the two loads
 * are only posted.
 */
#include "app/agents/runners/BrowserScriptTab.h"

#include "app/browser/BrowserTab.h"
#include "app/browser/TabWebView.h"
#include "platform/core/MainActor.h"

namespace kv::app {

namespace {

// Runs fn on the main thread: at once there, else waiting for it.
template <class F> auto onMainThread(F fn) {
    // Without this check the main thread would wait on itself.
    if (platform::MainActor::isMainThread())
        return fn();
    return platform::MainActor::run(std::move(fn));
}

} // namespace

bool BrowserScriptTab::agentIsRunning() const {
    return onMainThread([tab = tab_] {
        auto strong = tab.lock();
        return strong && strong->agentIsRunning().get();
    });
}

void BrowserScriptTab::setAgentIsRunning(bool running) {
    onMainThread([tab = tab_, running] {
        if (auto strong = tab.lock())
            strong->setAgentIsRunning(running);
    });
}

void BrowserScriptTab::loadURLString(const std::string& text, ScriptLoadCompletion completion) {
    // The closure copies the weak pointer and the text instead of capturing this, so the queued
    // job does not depend on this object's lifetime.
    platform::MainActor::post([tab = tab_, text, completion = std::move(completion)]() mutable {
        if (auto strong = tab.lock())
            strong->loadURLString(text, std::move(completion));
    });
}

void BrowserScriptTab::loadHTML(const std::string& html) {
    platform::MainActor::post([tab = tab_, html] {
        if (auto strong = tab.lock())
            strong->webView().loadHtml(html);
    });
}

} // namespace kv::app
