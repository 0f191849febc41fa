#pragma once
// A window showing one web view: what tests and benchmarks use to put one page on screen in their own
// process. The application's windows are MainWindow.

#include <gtkmm.h>

#include <string>

#include <functional>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace kv::app {

class BrowserWindow : public Gtk::Window {
public:
    static constexpr int defaultWidth = 1400;
    static constexpr int defaultHeight = 900;
    static constexpr int minimumWidth = 900;
    static constexpr int minimumHeight = 700;

    // The web view's processes come from context (WebKit's default context when null).
    explicit BrowserWindow(WebKitWebContext* context = nullptr);
    void load(const std::string& uri);
    WebKitWebView* webView() const { return webView_; }

    // Why the page's web process ended: "memory-limit" or "crashed".
    std::function<void(const std::string& reason)> onWebProcessEnded;

private:
    static void onTitleChanged(GObject* view, GParamSpec*, gpointer self);
    static void onWebProcessTerminated(WebKitWebView* view, int reason, gpointer self);

    WebKitWebView* webView_ = nullptr; // owned by the window's widget tree
};

// Turns a command-line argument into the address to load: a URI with a scheme stays as it is, an
// existing file becomes a file:// URI, no argument gives the blank page.
std::string addressFromArgument(const std::string& argument);

} // namespace kv::app
