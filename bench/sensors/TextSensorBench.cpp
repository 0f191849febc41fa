// bench_sensors_text: one text-sensor reading (tree text, numbered boxes, focused element) of the
// page in our browser window with process id $KV_AX_BENCH_PID (bench/accessibility's
// kv-ax-bench-page), walked from the parent of the page's web area as the sensor walks a tab.
// bench/sensors/run.sh starts the page with about 1,000 elements and compares with pyatspi.

#include "app/agents/sensors/TextSensor.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace kv::platform;
using kv::agent::UIElement;

struct Setup {
    std::shared_ptr<AtspiBackend> backend;
    NodeHandle webArea;
    std::size_t elements = 0;
};

Setup& setup() {
    static Setup s;
    return s;
}

// Waits until the page's web area is there and two reads of it agree in size.
bool prepare(pid_t pid) {
    auto made = AtspiBackend::create(BulkReads::cache);
    if (!made) {
        std::fprintf(stderr, "bench_sensors_text: no accessibility bus\n");
        return false;
    }
    Setup& s = setup();
    s.backend = std::shared_ptr<AtspiBackend>(std::move(*made));
    PrefetchSpec spec;
    spec.attributes = {"AXRole"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t previous = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto app = s.backend->application(pid);
        if (!app)
            continue;
        auto nodes = s.backend->prefetchSubtree(*app, spec);
        if (!nodes)
            continue;
        for (const auto& n : *nodes)
            if (auto role = n.find("AXRole"); role && *role && **role == AxValue("AXWebArea"))
                s.webArea = n.node;
        if (s.webArea.isNull())
            continue;
        auto page = s.backend->prefetchSubtree(s.webArea, spec);
        if (page && page->size() == previous) {
            s.elements = page->size();
            return true;
        }
        previous = page ? page->size() : 0;
    }
    std::fprintf(stderr, "bench_sensors_text: no complete web area in pid %d\n", int(pid));
    return false;
}

void BM_TextSensorReading(benchmark::State& state) {
    const Setup& s = setup();
    std::size_t numbered = 0;
    for (auto _ : state) {
        const auto reading = kv::app::sensors::TextSensor::readTree(
            [&]() -> std::optional<UIElement> { return UIElement(s.backend, s.webArea); });
        numbered = reading.mapping.size();
        benchmark::DoNotOptimize(reading.atree.data());
    }
    state.counters["elements"] = static_cast<double>(s.elements);
    state.counters["numbered"] = static_cast<double>(numbered);
}

BENCHMARK(BM_TextSensorReading)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    const char* pid = std::getenv("KV_AX_BENCH_PID");
    if (!pid || !prepare(static_cast<pid_t>(std::atoi(pid)))) {
        std::fprintf(stderr, "bench_sensors_text: set KV_AX_BENCH_PID to a running kv-ax-bench-page\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
