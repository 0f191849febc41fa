/*
 * Drives real web views from a test by running the GLib main loop by hand: a helper starts
 * asynchronous work, then serveUntil iterates the loop until the work reports its end or the time
 * is up. Other sources on the loop, such as timers, input and engine callbacks, therefore run
 * during these calls too. BrowserDesktopWindow ties timers, options, environment, browser and page
 * area together and takes the visible parts down in a fixed order. The form helpers go through
 * callInPage, which passes values as arguments, so quotes in them cannot break the script text.
 */
#include "app/browser/testing/BrowserDesktopSession.h"

#include "app/browser/BrowserWebContext.h"
#include "app/ui/testing/PageFunction.h"

#include "platform/core/MainActor.h"

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace kv::app::desktop {

void startBrowserDesktop() {
    // The static's initialiser runs once per process, so the thread of the first call becomes the
    // main one and later calls do nothing.
    static const bool started = [] {
        gtk_init(nullptr, nullptr);
        platform::MainActor::adoptCurrentThread();
        return true;
    }();
    (void)started;
}

WebKitWebContext* browserWebContext() {
    startBrowserDesktop();
    // Made on first use and then reused, so windows whose options name no context share this one.
    static const auto context =
        makeBrowserWebContext(WebProcessMemoryLimit{}, BrowserDataFolders::standard());
    return context.get();
}

bool serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The timer writes to this local, so it must be gone before the function returns.
    bool expired = false;
    const guint timer = g_timeout_add(
        guint(timeout.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // What done() watches may change on another thread without waking this loop (a worker that
    // posts its wake-up just before its result is stored): look again at least this often.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // The condition is tested before the first wait, so one that already holds returns without
    // serving the loop. The iteration blocks, but the tick ends it after about 10 ms.
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // An expired timer has already removed itself by returning G_SOURCE_REMOVE; removing it again
    // would make GLib complain about an unknown source.
    if (!expired)
        g_source_remove(timer);
    // Asked once more, because the condition may have come true in the same iteration in which the
    // time ran out.
    return done();
}

void serveFor(std::chrono::milliseconds duration) {
    serveUntil([] { return false; }, duration);
}

BrowserDesktopWindow::BrowserDesktopWindow(std::shared_ptr<WebViewOptions> givenOptions, int width,
                                           int height)
    : options(std::move(givenOptions)) {
    // The caller's options object is changed: it now points to this window's timers, so it must
    // not serve views that outlive the window.
    options->timers = &timers;
    if (!options->webContext)
        options->webContext = browserWebContext();
    environment = std::make_shared<BrowserEnvironment>();
    environment->timers = &timers;
    environment->loadTimeout = options->loadTimeout;
    // The factory shares ownership of the options, which keeps them alive as long as the
    // environment can still make views.
    environment->makeWebView = [shared = std::shared_ptr<const WebViewOptions>(options)] {
        return KevoltaWebView::create(shared);
    };
    browser = Browser::create(environment);
    pageArea = std::make_unique<WebView>(browser);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), pageArea->widget());
    gtk_widget_show_all(window);
}

BrowserDesktopWindow::~BrowserDesktopWindow() {
    // The page area goes before the browser it shows, and the window that contained it last.
    pageArea.reset();
    browser.reset();
    gtk_widget_destroy(window);
    // Gives work left over from the teardown a turn on the loop while the timers and options,
    // still members, exist.
    serveFor(std::chrono::milliseconds(50));
}

std::shared_ptr<agent::OutcomeV2> loadAndWait(BrowserTab& tab, const std::string& url) {
    std::shared_ptr<agent::OutcomeV2> outcome;
    tab.loadURLString(url, [&](std::shared_ptr<agent::OutcomeV2> ended) { outcome = std::move(ended); });
    serveUntil([&] { return outcome != nullptr; }, std::chrono::seconds(30));
    return outcome;
}

void runScript(KevoltaWebView& view, const std::string& script) {
    // The flag lives on the heap with a share for the callback: a script that takes longer than
    // the 10 s ends after this function has returned and still finds it valid.
    auto done = std::make_shared<bool>(false);
    webkit_web_view_evaluate_javascript(
        view.webView(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes over the copy made with new below, so it is freed when the callback ends.
            std::unique_ptr<std::shared_ptr<bool>> flag(static_cast<std::shared_ptr<bool>*>(data));
            // A failed script gives null here and still counts as done, so the wait ends either
            // way.
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value)
                g_object_unref(value);
            **flag = true;
        },
        new std::shared_ptr<bool>(done));
    serveUntil([&] { return *done; }, std::chrono::seconds(10));
}

std::string callInPage(KevoltaWebView& view, const std::string& body,
                       const std::map<std::string, std::string>& arguments, const char* world) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    for (const auto& [name, value] : arguments)
        g_variant_dict_insert(&dict, name.c_str(), "s", value.c_str());
    return testing::callPageFunction(
               view.webView(), body,
               {.value = testing::PageValue::json, .arguments = g_variant_dict_end(&dict), .world = world})
        .value_or("");
}

void typeInto(KevoltaWebView& view, const std::string& id, const std::string& text) {
    callInPage(view,
               "const e = document.getElementById(id); e.focus(); e.value = text;"
               "e.dispatchEvent(new Event('input', {bubbles: true}));"
               "e.dispatchEvent(new Event('change', {bubbles: true})); return true;",
               {{"id", id}, {"text", text}});
}

std::string valueOf(KevoltaWebView& view, const std::string& id) {
    // The result arrives as JSON text, so "abc" with its quotes becomes abc. With exceptions off,
    // text that is not JSON, such as an error message, parses to a discarded value and ends as the
    // empty string.
    const auto json = nlohmann::json::parse(
        callInPage(view, "const e = document.getElementById(id); return e ? e.value : '';", {{"id", id}}),
        nullptr, false);
    return json.is_string() ? json.get<std::string>() : std::string();
}

namespace {

// Searches depth first and stops at the first suitable view. The opener itself yields null, which
// lets the search go on among its siblings.
KevoltaWebView* viewIn(GtkWidget* widget, const KevoltaWebView& opener) {
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        auto* found = KevoltaWebView::from(WEBKIT_WEB_VIEW(widget));
        return found != &opener ? found : nullptr;
    }
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    KevoltaWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* node = children; node && !found; node = node->next)
        found = viewIn(GTK_WIDGET(node->data), opener);
    // Frees only the list; the widgets still belong to their container.
    g_list_free(children);
    return found;
}

} // namespace

// Tabs are searched before windows, so with both present the tab's view is returned; among several
// tabs the first in browserTabs order wins.
KevoltaWebView* openedView(Browser& browser, const KevoltaWebView& opener) {
    for (const auto& each : browser.browserTabs.get())
        if (&each->webView() != &opener)
            return &static_cast<KevoltaWebView&>(each->webView());
    KevoltaWebView* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* node = toplevels; node && !found; node = node->next)
        found = viewIn(GTK_WIDGET(node->data), opener);
    g_list_free(toplevels);
    return found;
}

} // namespace kv::app::desktop
