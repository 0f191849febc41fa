#include "app/control/EngineWebView.h"

#include "app/browser/BrowserTab.h"
#include "app/browser/KevoltaWebView.h"

namespace kv::app {

KevoltaWebView* kevoltaWebViewOf(const std::shared_ptr<BrowserTab>& tab) {
    return tab ? dynamic_cast<KevoltaWebView*>(&tab->webView()) : nullptr;
}

WebKitWebView* engineWebViewOf(const std::shared_ptr<BrowserTab>& tab) {
    auto* view = kevoltaWebViewOf(tab);
    return view ? view->webView() : nullptr;
}

} // namespace kv::app
