// Find-in-page on a page with 2,000 matches: the find bar's highlight round trip (clear, mark every
// match, count, scroll to the first) beside WebKitFindController counting the same text in the same
// run. And the layout work of one motion event of a separator drag over a loaded page: the drag step
// plus the split's allocation of the sidebar and the page.

#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/frame/SplitView.h"
#include "app/frame/WebViewFindPage.h"
#include "app/ui/testing/KitTestSession.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using namespace kv::app;

// Each of the 1,000 paragraphs holds "apple" twice, so a search for it finds 2,000 matches; the
// title and the paragraph numbers add none. Session waits for the title "Many", so the two must
// change together.
std::string manyMatches() {
    std::ostringstream page;
    page << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Many</title></head><body>";
    for (int i = 0; i < 1000; ++i)
        page << "<p>" << i << " apple and another apple in paragraph</p>";
    page << "</body></html>";
    return page.str();
}

// Members are destroyed in reverse order: the tab and the window go before the server that feeds
// them, and the server before the directory it serves from. Keep the declarations in this order.
struct Session {
    kv::test::TempDir pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;

    Session() {
        desktop::startBrowserDesktop();
        testing::startKitSession();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the server can be asked for it.
        std::ofstream(pages.path() / "many.html") << manyMatches();
        kv::test::StubServer::Options options;
        options.staticDir = pages.path();
        stub = std::make_unique<kv::test::StubServer>(options);
        window =
            std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>(), 1200, 800);
        CreateTabOptions opening;
        opening.request = stub->url("/pages/many.html");
        tab = window->browser->createTab(opening);
        // The title comes from the head and can be set before the 1,000 paragraphs are parsed,
        // hence the further half second of serving before anything is measured.
        desktop::serveUntil([&] { return tab->webView().title() == std::optional<std::string>("Many"); },
                            30s);
        desktop::serveFor(500ms);
    }
    KevoltaWebView& view() { return static_cast<KevoltaWebView&>(tab->webView()); }
};

// Built on the first call and then shared, so its start-up cost falls outside the timed loops, and
// whatever one benchmark does to the page or the window is what the next one finds.
Session& session() {
    static Session shared;
    return shared;
}

void BM_FindBarHighlightRoundTrip(benchmark::State& state) {
    Session& s = session();
    WebViewFindPage page(s.tab->sharedWebView());
    long long count = 0;
    for (auto _ : state) {
        std::optional<long long> answer;
        bool done = false;
        page.highlight("apple", [&](std::optional<long long> n) {
            answer = n;
            done = true;
        });
        desktop::serveUntil([&] { return done; }, 10s);
        // A highlight that reports no count shows up as -1 in the counter, which keeps it distinct
        // from a true count of 0.
        count = answer.value_or(-1);
    }
    state.counters["matches"] = static_cast<double>(count);
}
// Much of the round trip is spent in the web process, which this process's CPU time would miss, so
// wall time is used.
BENCHMARK(BM_FindBarHighlightRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of any page call: an empty function's round trip to the web process and back.
void BM_EmptyPageCallRoundTrip(benchmark::State& state) {
    Session& s = session();
    for (auto _ : state) {
        bool done = false;
        webkit_web_view_call_async_javascript_function(
            s.view().webView(), "return 1;", -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // The finish call hands over a reference that must be dropped, or null on failure.
                // The flag is set in both cases, so a failed call also ends the wait.
                if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, nullptr))
                    g_object_unref(value);
                *static_cast<bool*>(data) = true;
            },
            &done);
        desktop::serveUntil([&] { return done; }, 10s);
    }
}
BENCHMARK(BM_EmptyPageCallRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EngineFindControllerCount(benchmark::State& state) {
    Session& s = session();
    WebKitFindController* finder = webkit_web_view_get_find_controller(s.view().webView());
    struct Count {
        bool done = false;
        guint matches = 0;
    } count;
    const gulong handler = g_signal_connect(finder, "counted-matches",
                                            G_CALLBACK(+[](WebKitFindController*, guint n, gpointer data) {
                                                auto* out = static_cast<Count*>(data);
                                                out->matches = n;
                                                out->done = true;
                                            }),
                                            &count);
    for (auto _ : state) {
        // Reset before the request: a flag left over from the previous iteration would end the
        // wait at once, with the old count.
        count.done = false;
        webkit_find_controller_count_matches(finder, "apple", WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, 100000);
        desktop::serveUntil([&] { return count.done; }, 10s);
    }
    // The finder belongs to the shared web view and outlives this function, while the handler
    // writes to a local variable, so it must be disconnected here.
    g_signal_handler_disconnect(finder, handler);
    state.counters["matches"] = count.matches;
}
BENCHMARK(BM_EngineFindControllerCount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeparatorDragLayoutPerMotion(benchmark::State& state) {
    Session& s = session();
    // The host window's page moves into a split beside a sidebar stand-in.
    GtkWidget* pageArea = s.window->pageArea->widget();
    // Removing the widget from its container drops the container's reference. This one keeps the
    // page alive until it has a parent again.
    g_object_ref(pageArea);
    gtk_container_remove(GTK_CONTAINER(s.window->window), pageArea);
    // Both values are declared before the split, which refers to them, so that they outlive it. At
    // 0.3 of the 1200 pixel window the separator starts at 360, where the press below lands.
    kv::platform::Published<double> fraction{0.3};
    kv::platform::Published<bool> disableWindowDrag{false};
    HSplitView split({[&] { return fraction.get(); }, [&](double f) { fraction.set(f); }, nullptr}, 330,
                     &disableWindowDrag);
    Gtk::Label sidebar("sidebar");
    split.setFirst(sidebar);
    split.setSecond(*Glib::wrap(pageArea));
    gtk_container_add(GTK_CONTAINER(s.window->window), GTK_WIDGET(split.gobj()));
    gtk_widget_show_all(s.window->window);
    desktop::serveFor(300ms);
    Gtk::Allocation allocation = split.get_allocation();
    split.pressAt(360, 10);
    // The pointer moves in a cycle of 20 steps: steps 0 to 9 take x from 375 to 510, steps 10 to
    // 19 bring it back from 510 to 375.
    int step = 0;
    for (auto _ : state) {
        // One motion event: 15 pixels right, then back, between 0.36 and 0.5 of 1200.
        const double x = 360 + 15 * (step % 20 < 10 ? step % 10 + 1 : 10 - step % 10);
        ++step;
        split.moveTo(x, 10);
        // Allocating directly runs the layout inside the timed iteration; otherwise it would wait
        // for a later frame.
        split.size_allocate(allocation);
    }
    split.release();
    state.counters["fraction"] = fraction.get();
    // Undoes the setup so that the shared window has its page back. The page must leave the split
    // before the window can take it, as a widget has one parent at a time.
    gtk_container_remove(GTK_CONTAINER(s.window->window), GTK_WIDGET(split.gobj()));
    split.remove(*Glib::wrap(pageArea));
    gtk_container_add(GTK_CONTAINER(s.window->window), pageArea);
    g_object_unref(pageArea);
}
BENCHMARK(BM_SeparatorDragLayoutPerMotion)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
