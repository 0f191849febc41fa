#pragma once
// The engine's web view behind a tab: null when the tab's view is not the engine's (a test's fake),
// has not been made yet (DeferredWebView.h) or the tab is gone. Main thread.

#include <memory>

typedef struct _WebKitWebView WebKitWebView;

namespace kv::app {

class BrowserTab;
class KevoltaWebView;

KevoltaWebView* kevoltaWebViewOf(const std::shared_ptr<BrowserTab>& tab);
WebKitWebView* engineWebViewOf(const std::shared_ptr<BrowserTab>& tab);

} // namespace kv::app
