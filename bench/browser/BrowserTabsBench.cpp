// New tab to its first finished load of a loopback page, beside a bare engine view loading the same
// page in the same run (the tab's own work must stay within 1.2 times the bare view's); closeTab of
// a parent with 20 sub-tabs; and the resident memory of this process and its web processes per
// added tab.

#include "app/browser/testing/BrowserDesktopSession.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using namespace kv::app;

// The title matters beyond show: BM_CloseParentWithTwentySubTabs takes a sub-tab as loaded once
// its pageTitle reads "Bench", so the two must change together.
constexpr const char* page =
    R"html(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Bench</title></head>
<body><h1>Bench</h1><p>A small loopback page.</p><a href="#x">link</a><input placeholder="field"></body></html>)html";

// One window, page folder and server shared by the benchmarks here. Members are destroyed in
// reverse order, so the window goes before the server it loads from, and the server before the
// folder it serves.
struct Session {
    kv::test::TempDir pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    std::string url;

    Session() {
        desktop::startBrowserDesktop();
        // The stream is a temporary, flushed and closed at the end of this statement, so the page
        // is complete on disk before the server starts.
        std::ofstream(pages.path() / "bench.html") << page;
        kv::test::StubServer::Options options;
        options.staticDir = pages.path();
        stub = std::make_unique<kv::test::StubServer>(options);
        url = stub->url("/pages/bench.html");
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
    }
};

// Built at the first call and kept until the process exits. Each benchmark calls it before its
// loop, so starting the desktop, server and window stays out of the figures.
Session& session() {
    static Session shared;
    return shared;
}

// A new tab's first finished load, in real milliseconds.
double newTabLoad(Session& s) {
    // The clock starts before createTab, so the figure covers making the tab as well as loading
    // the page.
    const auto start = std::chrono::steady_clock::now();
    auto tab = s.window->browser->createTab({});
    auto outcome = desktop::loadAndWait(*tab, s.url);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The time is already taken, so closing the tab does not count. A missing outcome or one other
    // than success gives -1, which the caller tests with < 0.
    s.window->browser->closeTab(tab);
    return outcome && outcome->result() == kv::agent::OutcomeType::success ? ms : -1;
}

// A bare engine view's first finished load of the same page.
double bareViewLoad(Session& s) {
    const auto start = std::chrono::steady_clock::now();
    GtkWidget* view = webkit_web_view_new();
    // A new widget carries a floating reference and this one goes into no container, so the
    // reference is taken here and given back by the unref below.
    g_object_ref_sink(view);
    bool finished = false;
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED)
                             *static_cast<bool*>(flag) = true;
                     }),
                     &finished);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), s.url.c_str());
    // Runs the main loop so that the load can progress, for at most 30 s; if the flag is still
    // false then, the result is -1.
    desktop::serveUntil([&] { return finished; }, 30s);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The handler holds a pointer to a local variable, so it is disconnected before the view is
    // destroyed and the variable goes out of scope.
    g_signal_handlers_disconnect_by_data(view, &finished);
    gtk_widget_destroy(view);
    g_object_unref(view);
    return finished ? ms : -1;
}

// The two alternate, so that the load of a shared machine falls on both alike.
void BM_NewTabBesideBareView(benchmark::State& state) {
    auto& s = session();
    double tabTotal = 0, bareTotal = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double tab = newTabLoad(s);
        // Lets work left over from closing the tab run before the bare view is timed; the second
        // wait does the same for the next tab. Neither wait enters the two totals.
        desktop::serveFor(50ms);
        const double bare = bareViewLoad(s);
        desktop::serveFor(50ms);
        // A failed round ends the run before its -1 can reach the totals.
        if (tab < 0 || bare < 0) {
            state.SkipWithError("the page did not load");
            break;
        }
        tabTotal += tab;
        bareTotal += bare;
        ++rounds;
    }
    if (rounds > 0) {
        state.counters["tab_ms"] = tabTotal / rounds;
        state.counters["bare_ms"] = bareTotal / rounds;
        // The number of rounds cancels out, so this is also the ratio of the two means: totals of
        // 1200 and 1000 ms over 12 rounds give 100 ms, 83.3 ms and 1.2.
        state.counters["ratio"] = tabTotal / bareTotal;
    }
}
// The time the library prints per iteration holds both loads, the closing and the two waits; the
// counters are the figures to compare.
BENCHMARK(BM_NewTabBesideBareView)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

void BM_CloseParentWithTwentySubTabs(benchmark::State& state) {
    auto& s = session();
    auto& browser = *s.window->browser;
    for (auto _ : state) {
        state.PauseTiming();
        auto parent = browser.createTab({.request = s.url});
        // These references keep the sub-tabs alive through closeTab, so that their destruction
        // falls in the paused part below.
        std::vector<BrowserTabPtr> children;
        for (int i = 0; i < 20; ++i)
            children.push_back(
                browser.createTab({.request = s.url, .parent = parent, .select = SelectTab::no}));
        // Loading the sub-tabs is untimed and may take up to 120 s; the parent's own load is not
        // waited for.
        desktop::serveUntil(
            [&] {
                return std::all_of(children.begin(), children.end(), [](const BrowserTabPtr& child) {
                    return child->pageTitle.get() == "Bench";
                });
            },
            120s);
        state.ResumeTiming();
        browser.closeTab(parent);
        state.PauseTiming();
        // The closed tabs' views go outside the measurement.
        children.clear();
        parent.reset();
        desktop::serveFor(50ms);
        // The timer must be running when an iteration ends, because the next one starts with
        // PauseTiming, and so does the library when the loop is over.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CloseParentWithTwentySubTabs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Proportional set size in kilobytes of this process and every process below it (the web
// processes): shared pages count once across them.
long residentKilobytesOfTree() {
    // One pass over /proc fills both maps by process id; the tree is worked out afterwards, since
    // a child may be listed before its parent.
    std::map<int, int> parentOf;
    std::map<int, long> resident;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process can end between the listing and this read, or keep its smaps_rollup closed to
        // this user. The reads then yield nothing and the process counts as 0.
        std::ifstream status(entry.path() / "status");
        std::string line;
        int ppid = 0;
        long rss = 0;
        while (std::getline(status, line))
            if (line.starts_with("PPid:"))
                ppid = std::stoi(line.substr(5));
        std::ifstream rollup(entry.path() / "smaps_rollup");
        while (std::getline(rollup, line))
            if (line.starts_with("Pss:"))
                rss = std::stol(line.substr(4));
        parentOf[std::stoi(name)] = ppid;
        resident[std::stoi(name)] = rss;
    }
    const int self = getpid();
    long total = 0;
    for (const auto& [pid, rss] : resident) {
        // Climbs from each process towards the root. With self 100, 120 a child of 100 and 130 a
        // child of 120, the walk 130, 120, 100 adds 130's memory once. A walk that reaches 1 or an
        // unknown parent adds nothing.
        for (int walk = pid; walk > 1; walk = parentOf.count(walk) ? parentOf[walk] : 0)
            if (walk == self) {
                total += rss;
                break;
            }
    }
    return total;
}

void BM_MemoryPerAddedTab(benchmark::State& state) {
    auto& s = session();
    auto& browser = *s.window->browser;
    constexpr int added = 5;
    for (auto _ : state) {
        // Gives tabs closed by earlier benchmarks time to wind down before the baseline is read.
        desktop::serveFor(500ms);
        const long before = residentKilobytesOfTree();
        std::vector<BrowserTabPtr> tabs;
        for (int i = 0; i < added; ++i) {
            // The vector keeps each tab open until the second reading; they load one after
            // another.
            tabs.push_back(browser.createTab({.select = SelectTab::no}));
            desktop::loadAndWait(*tabs.back(), s.url);
        }
        desktop::serveFor(1s);
        const long after = residentKilobytesOfTree();
        // From 400000 to 650000 KiB with 5 tabs gives 50000 per tab. The counter is assigned, not
        // summed, which suits the single iteration registered below.
        state.counters["KiB_per_tab"] = double(after - before) / added;
        for (const auto& tab : tabs)
            browser.closeTab(tab);
        desktop::serveFor(200ms);
    }
}
BENCHMARK(BM_MemoryPerAddedTab)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
