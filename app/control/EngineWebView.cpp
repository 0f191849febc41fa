/*
 * Steps from a tab to its engine view and on to the WebKit view, passing null along when a stage
 * is missing.
 */
#include "app/control/EngineWebView.h"

#include "app/browser/BrowserTab.h"
#include "app/browser/DeferredWebView.h"

namespace kv::app {

KevoltaWebView* kevoltaWebViewOf(const std::shared_ptr<BrowserTab>& tab) {
    return tab ? engineViewOf(tab->sharedWebView()).get() : nullptr;
}

WebKitWebView* engineWebViewOf(const std::shared_ptr<BrowserTab>& tab) {
    auto* view = kevoltaWebViewOf(tab);
    return view ? view->webView() : nullptr;
}

} // namespace kv::app
