// bench_system2_step: one step of the computer-use agent without the model, on a real tab of
// 1280 x 800 showing a loopback page of about 1,000 elements:
// - BM_StepWithoutModel: the page wait, the element numbering (accessibility walk, aria-hidden page
//   boxes, scroll offset, web-view frame), the web view's snapshot, the request body with its JPEG
//   (quality 0.5) data URL written out, and the reply's click point mapped to its element number
//   (p50_ms). The snapshot waits for the page to settle for a fixed second counted from the start
//   of the numbering, which runs inside it; p50_past_settle_ms leaves that second out (goal <= 150
//   ms). The parts, each timed on its own: mapping_ms (the numbering alone), snapshot_ms (what is
//   left of the wait, then the capture), body_ms, hit_ms; min_ms and max_ms show the spread;
//   capture_jpeg_ms is the capture past the wait plus body_ms, the counterpart of BM_ImportConvert.
// - BM_ImportConvert: ImageMagick's `import -window <id>` of the same window piped to
//   `convert -quality 50` into a JPEG, in a fresh pair of processes (p50_ms); the baseline for
//   snapshot_ms + body_ms.
// The two run in turn, KV_BENCH_ROUNDS rounds (5 without it); each benchmark's name ends in its round.
// The benchmarks run on a worker while this thread serves the main loop (our own process answers
// the accessibility bus there).

#include "app/agents/system2/BrowserComputerUse.h"
#include "app/agents/system2/ComputerUseReply.h"
#include "app/browser/PageAccess.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/perception/VisionSensor.h"
#include "bench/support/AgentTabBench.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int pageElements = 1000;

struct Rig {
    std::unique_ptr<kv::test::TempDir> pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::shared_ptr<const agent::AgentEnvironment> environment;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    bool shown = false;
};

Rig& rig() {
    static Rig r;
    return r;
}

void showPage() {
    Rig& r = rig();
    if (r.shown)
        return;
    platform::MainActor::run([&] { desktop::loadAndWait(*r.tab, r.stub->url("/pages/rows.html")); });
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (r.tab->pageAccess().findWebAreaElement().find("Row 0") != std::string::npos)
            break;
        std::this_thread::sleep_for(200ms);
    }
    r.shown = true;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The model's click at the centre of the button that reads "Go 5", in web-view points.
nlohmann::json clickOnGo5(const WebViewBoxes& boxes) {
    for (const auto& [number, box] : boxes) {
        if (box.description.find("Go 5") == std::string::npos)
            continue;
        const auto centre = box.frame.center();
        const nlohmann::json click = {
            {"type", "click"}, {"x", std::lround(centre.x)}, {"y", std::lround(centre.y)}};
        return {{"response", {{"action", click}}}};
    }
    return nullptr;
}

void BM_StepWithoutModel(benchmark::State& state) {
    showPage();
    Rig& r = rig();
    ComputerUseServices services;
    auto runner = browserComputerUseRunner(services, {.tab = r.tab, .environment = r.environment});
    if (!runner) {
        state.SkipWithError(runner.error().c_str());
        return;
    }
    const ComputerUseRequest request{"Press the button Go 5", "user-b", "1", ""};
    std::vector<double> total, mapping, snapshot, capture, body, hit;
    const double settle = std::chrono::duration<double, std::milli>(VisionSensor::captureWait).count();
    std::size_t elements = 0;
    std::size_t bodyBytes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        services.waitForPage();
        const auto observed = Clock::now();
        const ComputerUseObservation observation = services.observe();
        services.storeMapping(observation.mapping);
        mapping.push_back(millisecondsSince(start));

        auto partStart = Clock::now();
        const double settleLeft = std::max(0.0, settle - millisecondsSince(observed));
        const auto image = services.screenshot();
        snapshot.push_back(millisecondsSince(partStart));
        capture.push_back(snapshot.back() - settleLeft);
        if (!image) {
            state.SkipWithError("no snapshot");
            return;
        }
        partStart = Clock::now();
        const auto made = computerUseBody(request, *image);
        const std::string written = made ? made->dump() : std::string();
        body.push_back(millisecondsSince(partStart));

        partStart = Clock::now();
        const WebViewBoxes boxes = webViewBoxes(observation.mapping, observation.placement);
        const std::string program = decodeResponse(clickOnGo5(boxes), boxes);
        hit.push_back(millisecondsSince(partStart));
        total.push_back(millisecondsSince(start));

        if (written.empty() || !program.starts_with("click(")) {
            state.SkipWithError(("no body or no element under the point: " + program).c_str());
            return;
        }
        elements = observation.mapping.size();
        bodyBytes = written.size();
    }
    state.counters["numbered_elements"] = double(elements);
    state.counters["body_kb"] = double(bodyBytes) / 1024.0;
    state.counters["p50_ms"] = median(total);
    // The page settles for a fixed while before the snapshot; the rest is the step's own work.
    state.counters["p50_past_settle_ms"] = median(total) - settle;
    state.counters["min_ms"] = *std::min_element(total.begin(), total.end());
    state.counters["max_ms"] = *std::max_element(total.begin(), total.end());
    state.counters["mapping_ms"] = median(mapping);
    state.counters["snapshot_ms"] = median(snapshot);
    state.counters["body_ms"] = median(body);
    state.counters["hit_ms"] = median(hit);
    // What ImageMagick's pair does: the window's capture (past the settle wait) and its JPEG.
    state.counters["capture_jpeg_ms"] = median(capture) + median(body);
}

void BM_ImportConvert(benchmark::State& state) {
    showPage();
    Rig& r = rig();
    const unsigned long id = platform::MainActor::run([&] {
        return static_cast<unsigned long>(gdk_x11_window_get_xid(gtk_widget_get_window(r.window->window)));
    });
    const std::string command =
        "import -window " + std::to_string(id) + " ppm:- | convert ppm:- -quality 50 jpeg:- | wc -c";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    std::vector<double> times;
    for (auto _ : state) {
        gchar* output = nullptr;
        gint status = 0;
        const auto start = Clock::now();
        const bool ran = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDERR_TO_DEV_NULL,
                                      nullptr, nullptr, &output, nullptr, &status, nullptr);
        times.push_back(millisecondsSince(start));
        const long bytes = output ? std::atol(output) : 0;
        g_free(output);
        if (!ran || status != 0 || bytes <= 0) {
            state.SkipWithError("import | convert failed");
            return;
        }
        state.counters["jpeg_kb"] = double(bytes) / 1024.0;
    }
    state.counters["p50_ms"] = median(times);
}

// Registered round by round, ours and ImageMagick in turn: they run in this order.
void registerRounds(int rounds) {
    for (int round = 1; round <= rounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        benchmark::RegisterBenchmark(("BM_StepWithoutModel" + suffix).c_str(), BM_StepWithoutModel)
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_ImportConvert" + suffix).c_str(), BM_ImportConvert)
            ->Iterations(2)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

} // namespace
} // namespace kv::app

int main(int argc, char** argv) {
    using namespace kv::app;
    benchmark::Initialize(&argc, argv);
    const char* rounds = std::getenv("KV_BENCH_ROUNDS");
    registerRounds(rounds ? std::max(1, std::atoi(rounds)) : 5);
    desktop::startBrowserDesktop();
    Rig& r = rig();
    auto served = kv::bench::serveRowsPage(pageElements);
    r.pages = std::move(served.pages);
    r.stub = std::move(served.stub);

    return kv::bench::runBesideAgentTab(r);
}
