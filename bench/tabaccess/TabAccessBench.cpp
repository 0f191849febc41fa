// bench_tabaccess: what every agent step reads of a tab, on a real tab of 1280 x 800 showing
// loopback pages of 500, 1,500 and 5,000 elements:
// - BM_VisibleTreeText: webViewElementAsync bounded by the page's frame, written by the shell's own
//   tree writer (the XML tree text; its bulk read is told the frame, so text out of view stays
//   unread);
// - BM_NaiveLibatspiWalk and BM_PyatspiWalk: the same page walked by a separate process with
//   synchronous libatspi calls and with pyatspi (each process's own walk time);
// - BM_TabStateSnapshot: the snapshot of the visible page to PNG in base 64, as getTabState takes it.
// The benchmarks run on a worker while this thread serves the main loop (our own process answers
// the accessibility bus there). Run it through bench/tabaccess/run.sh.

#include "app/browser/PageAccess.h"
#include "app/browser/TabState.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "bench/support/AgentTabBench.h"
#include "platform/accessibility/linux/AtspiBackend.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

constexpr int pageSizes[] = {500, 1500, 5000};

struct Rig {
    std::unique_ptr<kv::test::TempDir> pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    int loaded = 0;
};

Rig& rig() {
    static Rig r;
    return r;
}

// Shows the page of that size in the tab (on the main thread) and waits until its tree is readable.
std::size_t showPage(int elements) {
    Rig& r = rig();
    if (r.loaded != elements) {
        platform::MainActor::run([&] {
            desktop::loadAndWait(*r.tab, r.stub->url("/pages/rows-" + std::to_string(elements) + ".html"));
        });
        for (int attempt = 0; attempt < 150; ++attempt) {
            if (r.tab->pageAccess().findWebAreaElement().find("Row 0") != std::string::npos)
                break;
            std::this_thread::sleep_for(200ms);
        }
        r.loaded = elements;
    }
    auto root = r.tab->webViewElement();
    if (!root)
        return 0;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole"};
    auto nodes = root->backend().prefetchSubtree(root->node(), spec);
    return nodes ? nodes->size() : 0;
}

// Runs a command and returns the seconds its "N elements in S s" line states (negative on failure).
double walkSeconds(const std::string& command, std::size_t* count) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    std::smatch match;
    static const std::regex line(R"((\d+) elements in ([\d.]+) s)");
    if (!std::regex_search(output, match, line))
        return -1;
    *count = std::stoul(match[1]);
    return std::stod(match[2]);
}

void BM_VisibleTreeText(benchmark::State& state) {
    const std::size_t elements = showPage(int(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = rig().tab->pageAccess().webViewElementAsync(TreeScope::visible, TreeLinks::on);
        if (!text) {
            state.SkipWithError("no tree text");
            return;
        }
        bytes = text->size();
    }
    state.counters["elements"] = double(elements);
    state.counters["text_bytes"] = double(bytes);
}

void walkInProcess(benchmark::State& state, const std::string& command) {
    showPage(int(state.range(0)));
    std::size_t count = 0;
    for (auto _ : state) {
        const double seconds = walkSeconds(command, &count);
        if (seconds < 0) {
            state.SkipWithError(("walk failed: " + command).c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["elements"] = double(count);
}

void BM_NaiveLibatspiWalk(benchmark::State& state) {
    walkInProcess(state, std::string(KV_NAIVE_WALK) + " " + std::to_string(::getpid()) + " 2>&1");
}

void BM_PyatspiWalk(benchmark::State& state) {
    walkInProcess(state, "/usr/bin/python3 " + std::string(KV_PYATSPI_WALK) + " " +
                             std::to_string(::getpid()) + " 2>&1");
}

void BM_TabStateSnapshot(benchmark::State& state) {
    showPage(500);
    int width = 0, height = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto image = rig().tab->pageAccess().screenshotBlocking();
        if (!image) {
            state.SkipWithError("no snapshot");
            return;
        }
        auto png = kv::app::snapshotPngBase64(*image);
        benchmark::DoNotOptimize(png);
        bytes = png.size();
        width = image->width();
        height = image->height();
    }
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["base64_KB"] = double(bytes) / 1024;
}

BENCHMARK(BM_VisibleTreeText)->Arg(500)->Arg(1500)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NaiveLibatspiWalk)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyatspiWalk)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TabStateSnapshot)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
} // namespace kv::app

int main(int argc, char** argv) {
    using namespace kv::app;
    benchmark::Initialize(&argc, argv);
    desktop::startBrowserDesktop();
    Rig& r = rig();
    r.pages = std::make_unique<kv::test::TempDir>();
    for (int size : pageSizes)
        std::ofstream(r.pages->path() / ("rows-" + std::to_string(size) + ".html"))
            << kv::bench::rowsPage(size);
    kv::test::StubServer::Options options;
    options.staticDir = r.pages->path();
    r.stub = std::make_unique<kv::test::StubServer>(options);

    auto made = std::async(std::launch::async, [] { return kv::platform::AtspiBackend::create(); });
    desktop::serveUntil([&] { return made.wait_for(0s) == std::future_status::ready; }, 30s);
    auto backend = made.get();
    if (!backend) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    r.window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>(), 1280, 800);
    r.window->environment->webContentLocator = std::make_shared<WebContentLocator>(
        std::shared_ptr<kv::platform::AccessibilityBackend>(std::move(*backend)), ::getpid());
    r.window->environment->pageTreeText = writePageTreeText;
    r.tab = r.window->browser->createTab({});

    kv::bench::runBenchmarksBesideMainLoop();
    r.tab.reset();
    r.window.reset();
    return 0;
}
