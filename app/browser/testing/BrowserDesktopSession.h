#pragma once
// For desktop tests of the tab layer: GTK and the engine on this thread, a page area in a window,
// tabs with real web views, and a main loop served until a condition holds.

#include "app/browser/Browser.h"
#include "app/browser/KevoltaWebView.h"
#include "app/browser/WebView.h"
#include "app/ui/TimerSource.h"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kv::app::desktop {

// Makes this thread the GTK main thread; once per process.
void startBrowserDesktop();
// The test process's one browser web context, made as the program makes its own
// (makeBrowserWebContext, the standard folders); starts the desktop first.
WebKitWebContext* browserWebContext();

// Serves the main loop until done() holds or the time is up; whether done() held.
bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Serves the main loop for a while.
void serveFor(std::chrono::milliseconds duration);

// One window: a Browser of real web views shown in a page area, on browserWebContext() unless the
// options name another context.
struct BrowserDesktopWindow {
    explicit BrowserDesktopWindow(std::shared_ptr<WebViewOptions> options, int width = 1000,
                                  int height = 700);
    ~BrowserDesktopWindow();
    BrowserDesktopWindow(const BrowserDesktopWindow&) = delete;
    BrowserDesktopWindow& operator=(const BrowserDesktopWindow&) = delete;

    GLibTimers timers;
    std::shared_ptr<WebViewOptions> options;
    std::shared_ptr<BrowserEnvironment> environment;
    std::shared_ptr<Browser> browser;
    std::unique_ptr<WebView> pageArea;
    GtkWidget* window = nullptr;
};

// A view of ours other than opener, in another tab of browser or a window of its own: the one
// opener's page opened; null while there is none.
KevoltaWebView* openedView(Browser& browser, const KevoltaWebView& opener);

// Loads url in the tab; the outcome of the load, or none when it did not end in 30 s.
std::shared_ptr<agent::OutcomeV2> loadAndWait(BrowserTab& tab, const std::string& url);
// Runs a script in the view and waits for it (results are not read).
void runScript(KevoltaWebView& view, const std::string& script);
// Runs body as a function of the string arguments in the view's main frame, in the named script
// world (null: the page's own), and waits for it; its result as JSON text, or "error: ..." .
std::string callInPage(KevoltaWebView& view, const std::string& body,
                       const std::map<std::string, std::string>& arguments = {}, const char* world = nullptr);
// Puts text into the element with this id as typing does: the value changes, then the page hears
// input and change events.
void typeInto(KevoltaWebView& view, const std::string& id, const std::string& text);
// The value of the element with this id; empty when there is none.
std::string valueOf(KevoltaWebView& view, const std::string& id);

} // namespace kv::app::desktop
