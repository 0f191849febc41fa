// JsController.click of one selector, without its pause after clicking, against a bare
// webkit_web_view_evaluate_javascript of a click in the same view, measured in one run; the
// counters give the median of each in milliseconds. The controller's call runs on a worker (as
// agents call it) while this thread serves the main loop.

#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/JsController.h"
#include "app/control/controllers/PageScripts.h"

#include "agent/Core/AgentEnvironment.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <future>

namespace {

using namespace std::chrono_literals;
using namespace kv::app;

// Members are destroyed in reverse order: the controller and the tab control go before the tab,
// the tab pointer before its window, and the stub server last. Keep that order when adding a
// member that uses another.
struct Session {
    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    std::shared_ptr<BrowserTabControl> control;
    std::unique_ptr<JsController> controller;

    // Each step needs the one before it: the desktop session, then the server and the window, then
    // a tab in that window, and the page loaded to the end before the controls are built on the
    // tab.
    Session() {
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options options;
        options.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
        stub = std::make_unique<kv::test::StubServer>(options);
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
        tab = window->browser->createTab({});
        // Loaded once and not again between benchmarks, so all four click the same #plain element
        // of the same document.
        desktop::loadAndWait(*tab, stub->url("/pages/key-log.html"));
        control = std::make_shared<BrowserTabControl>(tab);
        // The zero is the pause after a click, which would otherwise outweigh the call being
        // measured.
        controller = std::make_unique<JsController>(control, kv::agent::systemClockPointer(),
                                                    JsControllerOptions{std::chrono::milliseconds(0), 5.0});
    }
    // The cast is unchecked and holds only as long as the tab's web view is a KevoltaWebView.
    WebKitWebView* view() { return static_cast<KevoltaWebView&>(tab->webView()).webView(); }
};

// Built by whichever benchmark runs first, before its timed loop, and then shared by the others.
Session& session() {
    static Session shared;
    return shared;
}

// Takes the samples by value because it sorts them. With an even count it gives the upper of the
// two middle values: 300 samples give index 150, and 1, 2, 3, 4 give 3.
double median(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void BM_JsControllerClick(benchmark::State& state) {
    auto& s = session();
    std::vector<double> samples;
    for (auto _ : state) {
        // The clock starts before the worker is launched, so the cost of starting a thread is part
        // of each sample.
        const auto start = std::chrono::steady_clock::now();
        auto future = std::async(std::launch::async, [&] {
            auto outcome = s.controller->clickSelectors({"#plain"});
            kv::platform::MainActor::post([] {}); // wakes the main loop that waits for this answer
            return outcome;
        });
        // The zero wait only asks whether the answer is there. Blocking on the future here would
        // stop the main loop that the worker's call depends on.
        desktop::serveUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s);
        benchmark::DoNotOptimize(future.get());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(ms);
        // The library expects seconds: a sample of 2.5 ms is passed as 0.0025.
        state.SetIterationTime(ms / 1000);
    }
    // The library reports a mean by itself; the median is less moved by a few slow iterations.
    state.counters["p50_ms"] = median(samples);
}

// The same click script through the tab's script call from a worker: the cost of the trip to the
// main thread and back without the controller.
void BM_WorkerScriptCall(benchmark::State& state) {
    auto& s = session();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto future = std::async(std::launch::async, [&] {
            // Uses the same script and selector as the main-thread benchmark, so the difference
            // between the two is the worker and the trip between threads.
            auto result = s.control->callJavaScriptWhenIdle(std::string(kv::app::pagescripts::click),
                                                            nlohmann::json{{"selector", "#plain"}},
                                                            ControlledTab::defaultScriptTimeout);
            kv::platform::MainActor::post([] {});
            return result.result.has_value();
        });
        desktop::serveUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, 10s);
        benchmark::DoNotOptimize(future.get());
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["p50_ms"] = median(samples);
}

// The click script as an async-function call made on the main thread: the engine's own cost of
// the call form every controller script uses.
void BM_MainThreadFunctionCall(benchmark::State& state) {
    auto& s = session();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        // The call returns before the script has finished; the callback sets done while serveUntil
        // runs the main loop.
        callJavaScriptOn(s.view(), std::string(kv::app::pagescripts::click),
                         nlohmann::json{{"selector", "#plain"}}, [&](ScriptResult) { done = true; });
        desktop::serveUntil([&] { return done; }, 10s);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["p50_ms"] = median(samples);
}

void BM_BareEvaluate(benchmark::State& state) {
    auto& s = session();
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        // The length of -1 marks a null-terminated script, and the closing "true;" makes the
        // result a plain boolean. The callback is a C function pointer and can't capture, so done
        // travels as the user data pointer.
        webkit_web_view_evaluate_javascript(
            s.view(), "document.querySelector('#plain').click(); true;", -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer flag) {
                // The finish call hands over a reference that must be released, or null on
                // failure. The flag is set in both cases, so a failed script ends the wait as
                // well.
                JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value)
                    g_object_unref(value);
                *static_cast<bool*>(flag) = true;
            },
            &done);
        desktop::serveUntil([&] { return done; }, 10s);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        samples.push_back(ms);
        state.SetIterationTime(ms / 1000);
    }
    state.counters["p50_ms"] = median(samples);
}

// Registered from the barest call to the fullest, so each line of the output adds a layer to the
// one before. UseManualTime makes the library take the times given to SetIterationTime, and the
// fixed 300 iterations give each median the same number of samples.
BENCHMARK(BM_BareEvaluate)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainThreadFunctionCall)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkerScriptCall)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsControllerClick)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
