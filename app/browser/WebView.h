#pragma once
// The page area of a window: every tab's web view stays in it, mapped at the area's full size, the
// selected one on top and the others beneath it, transparent and passing pointer input and
// accessibility hit tests through. Views are never unmapped (a GtkStack would unmap them): an unmapped page
// cannot be snapshot and reports empty extents to accessibility clients. Main thread only.

#include "app/browser/Browser.h"
#include "platform/core/GObjectPtr.h"

#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::app {

class KevoltaWebView;

class WebView {
public:
    explicit WebView(std::shared_ptr<Browser> browser);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // The container to place in the window.
    GtkWidget* widget() const;
    // Brings the container in line with the window's tabs; runs on every change of the tab list
    // and of the selection.
    void update();

private:
    std::weak_ptr<Browser> browser_;
    platform::GObjectPtr<GtkWidget> overlay_;
    std::vector<std::shared_ptr<KevoltaWebView>> shown_; // the views in the container
    sigc::connection tabsChanged_;
    sigc::connection selectionChanged_;
    // The tabs' views that are still to be made (DeferredWebView.h).
    std::vector<sigc::connection> pendingViews_;
};

// One address in a plain engine web view, without this browser's scripts, agent or delegates;
// reloaded on every update. context: the browser's web context (BrowserWebContext.h), which outlives
// the view.
class WebViewWrapper {
public:
    WebViewWrapper(std::string url, WebKitWebContext* context);
    ~WebViewWrapper();
    WebViewWrapper(const WebViewWrapper&) = delete;
    WebViewWrapper& operator=(const WebViewWrapper&) = delete;

    GtkWidget* widget() const;
    void update();

private:
    std::string url_;
    platform::GObjectPtr<GtkWidget> view_;
};

} // namespace kv::app
