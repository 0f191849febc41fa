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
#include <memory>

namespace kv::app::desktop {

// Makes this thread the GTK main thread with the web processes sandboxed; once per process.
void startBrowserDesktop();

// Serves the main loop until done() holds or the time is up; whether done() held.
bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Serves the main loop for a while.
void serveFor(std::chrono::milliseconds duration);

// One window: a Browser of real web views shown in a page area.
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

// Loads url in the tab; the outcome of the load, or none when it did not end in 30 s.
std::shared_ptr<agent::OutcomeV2> loadAndWait(BrowserTab& tab, const std::string& url);
// Runs a script in the view and waits for it (results are not read).
void runScript(KevoltaWebView& view, const std::string& script);

} // namespace kv::app::desktop
