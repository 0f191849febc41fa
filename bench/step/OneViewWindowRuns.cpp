// The runs in the one-view browser window of this process: the small page, the page of rows and the
// page without the concept.

#include "bench/step/StepRun.h"

#include "app/control/perception/PagePressProbe.h"
#include "app/control/perception/PagePressWatcher.h"
#include "app/shell/BrowserWindow.h"
#include "bench/step/AbsentConceptTiming.h"
#include "bench/support/RowsPage.h"

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace kv::bench {

using namespace agent;

namespace {

// Starts a load and runs the default main context by hand until WebKit reports the load finished
// or 30 seconds pass, so the caller must be on the thread that may iterate that context. WebKit
// sends the finished event after a failed load too, so true means the load ended, not that the
// page arrived intact.
bool loadPage(app::BrowserWindow& window, const std::string& url) {
    bool finished = false;
    auto onChanged = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
        if (event == WEBKIT_LOAD_FINISHED)
            *static_cast<bool*>(flag) = true;
    };
    // Connected before the load starts, so the finished event cannot be missed. The handler writes
    // to a local variable, which is why it is disconnected before returning, after a timeout as
    // well.
    const gulong handler =
        g_signal_connect(window.webView(), "load-changed", G_CALLBACK(onChanged), &finished);
    window.load(url);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The iteration does not block, so the deadline is still checked when no event arrives; the
    // short sleep keeps an idle wait from spinning.
    while (!finished && std::chrono::steady_clock::now() < end)
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    g_signal_handler_disconnect(window.webView(), handler);
    return finished;
}

} // namespace

// Returns false as soon as a page fails to load or the window does not come to the front; results
// already put in `out` stay there. When none of its runs is wanted, it opens no window and returns
// true.
bool runOneViewWindow(const StepRun& run, const test::StubServer& stub) {
    const auto& controller = run.controller;
    const auto& clock = run.clock;
    const auto& environment = run.environment;
    const int steps = run.steps;
    const auto& wanted = run.wanted;
    auto& out = *run.out;
    const auto modelThinks = [] { serveFor(thinkTime); };
    if (wanted("webPage") || wanted("webPagePaused") || wanted("rowsPage") || wanted("rowsPagePaused") ||
        wanted("rowsPageBelowFold") || wanted("conceptAbsent")) {
        app::BrowserWindow window;
        window.show();
        // The agent shares this process with the window's page, as the program's own agent does: it
        // asks the page what takes a press and hears from the page that a press arrived.
        environment->pressAtPoints = app::pagePressProbe();
        environment->watchPagePress = app::pagePressWatcher();
        if (!loadPage(window, stub.url("/pages/text-field.html")) ||
            !onWorker([&] { return bringToFront(*environment, getpid()); })) {
            std::cerr << "bench_step: the page did not come to the front\n";
            return false;
        }
        serveFor(std::chrono::milliseconds(500));
        if (wanted("webPage")) {
            out["webPage"] = timeClicks(*controller, *clock, "Write a note", steps);
            out["webPageContentJson"] = timeContent(*controller, steps);
        }
        if (wanted("webPagePaused"))
            out["webPagePaused"] = timeClicks(*controller, *clock, "Write a note", steps, modelThinks);

        // Loaded whichever run was wanted, so a failure here ends even a run that asked for the
        // small page alone.
        const auto rows = bench::serveRowsPage(rowsPageElements);
        if (!loadPage(window, rows.stub->url("/pages/rows.html"))) {
            std::cerr << "bench_step: the page of rows did not load\n";
            return false;
        }
        serveFor(std::chrono::seconds(1));
        if (wanted("rowsPage"))
            out["rowsPage"] = timeClicks(*controller, *clock, "Go 5", steps);
        if (wanted("rowsPagePaused"))
            out["rowsPagePaused"] = timeClicks(*controller, *clock, "Go 5", steps, modelThinks);
        // The button far below the fold, from the top of the page each time.
        const auto fromTheTop = [&] {
            // The script runs asynchronously and no callback is given, so the main loop is served
            // for half a second afterwards to let the scroll happen before the click.
            webkit_web_view_evaluate_javascript(window.webView(), "window.scrollTo(0, 0)", -1, nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            serveFor(std::chrono::milliseconds(500));
        };
        // Takes a quarter of the steps but at least three: 40 steps give 10, while 8 would give 2
        // and are raised to 3.
        if (wanted("rowsPageBelowFold"))
            out["rowsPageBelowFold"] =
                timeClicks(*controller, *clock, "Go " + std::to_string(rowsPageElements / 5),
                           std::max(3, steps / 4), fromTheTop);
        // Kept last because it replaces the page on which the runs above look for their buttons.
        if (wanted("conceptAbsent")) {
            const auto concepts = bench::serveRowsPage(conceptPageElements);
            if (!loadPage(window, concepts.stub->url("/pages/rows.html"))) {
                std::cerr << "bench_step: the page of rows did not load\n";
                return false;
            }
            serveFor(std::chrono::seconds(1));
            out["conceptAbsent"] = timeAbsentConcept(*controller, absentConcept, steps, getpid());
        }
        environment->pressAtPoints = nullptr;
        environment->watchPagePress = nullptr;
    }
    return true;
}

} // namespace kv::bench
