// bench_accessibility: a full snapshot (role, title, description, frame and children of every element)
// of the application with process id $KV_AX_BENCH_PID, through AtspiBackend::prefetchSubtree, with the
// bulk read through the application's cache and with the level-by-level walk alone; plus single reads.
// bench/accessibility/run.sh starts the page (kv-ax-bench-page: 500 rows of a button and a link in our
// browser window) and prints these figures beside pyatspi's walk of the same page.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/GetElements.h"
#include "agent/element/UIElement.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <variant>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace kv::platform;

PrefetchSpec snapshotSpec() {
    PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXTitle", "AXDescription", "AXFrame"};
    // The same nodes pyatspi walks: elements only, no synthesised text runs.
    spec.textRuns = PrefetchSpec::TextRuns::skip;
    return spec;
}

struct Setup {
    std::unique_ptr<AtspiBackend> bulk;
    std::unique_ptr<AtspiBackend> walk;
    NodeHandle app;
    NodeHandle button; // one element of the page, for single reads (pickButtons)
    NodeHandle rename; // the page's "Rename ten" button
    std::size_t elements = 0;
};

Setup& setup() {
    static Setup s;
    return s;
}

int countRole(const std::vector<NodeSnapshot>& nodes, const char* role) {
    int n = 0;
    for (const auto& node : nodes)
        if (auto r = node.find("AXRole"); r && *r && **r == AxValue(role))
            ++n;
    return n;
}

// The backends read with a run's token, as the program's do: every call then links its waits to it.
CancellationToken runToken() {
    static const CancellationSource run;
    return run.token();
}

// Takes the page's buttons for the reads from a snapshot of it: its "Rename ten" button and its last
// button, which the page never renames.
void pickButtons(const std::vector<NodeSnapshot>& nodes) {
    Setup& s = setup();
    s.button = s.rename = {};
    for (const auto& n : nodes) {
        auto r = n.find("AXRole");
        if (!r || !*r || **r != AxValue("AXButton"))
            continue;
        if (auto t = n.find("AXTitle"); t && *t && **t == AxValue("Rename ten"))
            s.rename = n.node;
        else
            s.button = n.node;
    }
}

// Waits until the page's tree is complete: the web area is there and two snapshots agree in size.
bool prepare(pid_t pid) {
    auto bulk = AtspiBackend::create(BulkReads::cache, runToken);
    auto walk = AtspiBackend::create(BulkReads::walkOnly, runToken);
    if (!bulk || !walk) {
        std::fprintf(stderr, "bench_accessibility: no accessibility bus\n");
        return false;
    }
    Setup& s = setup();
    s.bulk = std::move(*bulk);
    s.walk = std::move(*walk);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t previous = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto app = s.bulk->application(pid);
        if (!app)
            continue;
        s.app = *app;
        auto nodes = s.walk->prefetchSubtree(s.app, snapshotSpec());
        if (!nodes || countRole(*nodes, "AXWebArea") == 0)
            continue;
        if (nodes->size() == previous) {
            s.elements = nodes->size();
            pickButtons(*nodes);
            // A read that timed out on a loaded machine leaves a node without its role: read again.
            if (!s.button.isNull() && !s.rename.isNull())
                return true;
        }
        previous = nodes->size();
    }
    std::fprintf(stderr, "bench_accessibility: the page of pid %d never showed a complete web area\n",
                 int(pid));
    return false;
}

enum class Mirror { forgotten, kept };

void snapshot(benchmark::State& state, AtspiBackend* backend, Mirror mirror) {
    const auto spec = snapshotSpec();
    std::size_t elements = 0;
    for (auto _ : state) {
        if (mirror == Mirror::forgotten) {
            state.PauseTiming();
            backend->forgetMirror(); // every read is a first read
            state.ResumeTiming();
        }
        auto nodes = backend->prefetchSubtree(setup().app, spec);
        if (!nodes) {
            state.SkipWithError(("prefetchSubtree failed: " + toString(nodes.error())).c_str());
            return;
        }
        elements = nodes->size();
        benchmark::DoNotOptimize(nodes->data());
    }
    state.counters["elements"] = double(elements);
    state.counters["us_per_element"] = benchmark::Counter(
        double(elements), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
    if (elements != setup().elements)
        state.SetLabel("element count differs from the walk's " + std::to_string(setup().elements));
}

// Finds the page's buttons again where the handles went out of use (the web engine may make a page's
// elements anew, under new handles).
void refreshButtons() {
    Setup& s = setup();
    if (s.bulk->attribute(s.button, "AXRole") && s.bulk->attribute(s.rename, "AXRole"))
        return;
    if (auto nodes = s.bulk->prefetchSubtree(s.app, snapshotSpec()))
        pickButtons(*nodes);
}

void singleRead(benchmark::State& state, const char* attribute) {
    refreshButtons();
    for (auto _ : state) {
        auto v = setup().bulk->attribute(setup().button, attribute);
        if (!v) {
            state.SkipWithError(("read failed: " + toString(v.error())).c_str());
            return;
        }
        benchmark::DoNotOptimize(v->v);
    }
}

void batchedRead(benchmark::State& state) {
    refreshButtons();
    const std::vector<std::string> names{"AXRole", "AXTitle", "AXDescription", "AXFrame", "AXEnabled"};
    for (auto _ : state) {
        auto v = setup().bulk->attributes(setup().button, names);
        benchmark::DoNotOptimize(v.data());
    }
}

std::shared_ptr<AtspiBackend> queryBackend() {
    static std::shared_ptr<AtspiBackend> backend = [] {
        auto created = AtspiBackend::create(BulkReads::cache, runToken);
        return created ? std::shared_ptr<AtspiBackend>(std::move(*created)) : nullptr;
    }();
    return backend;
}

// The general element query by role and description on the page: "Button 250" among 500 buttons;
// p50_ms is the median of the iterations.
void getElementsQuery(benchmark::State& state, Mirror mirror) {
    auto backend = queryBackend();
    if (!backend) {
        state.SkipWithError("no accessibility bus");
        return;
    }
    kv::agent::Kevolax::GetElementsArguments query;
    query.elementRoles = {kv::agent::Role::button};
    query.elemOverallDescription = "Button 250";
    query.root = kv::agent::UIElement(backend, setup().app);
    std::size_t found = 0;
    std::vector<double> times;
    for (auto _ : state) {
        if (mirror == Mirror::forgotten) {
            state.PauseTiming();
            backend->forgetMirror();
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        auto elements = kv::agent::Kevolax::getElementArray(*kv::agent::emptyAgentEnvironment(), query);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        found = elements.size();
        benchmark::DoNotOptimize(elements.data());
    }
    state.counters["found"] = double(found);
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times.empty() ? 0 : times[times.size() / 2];
}

// The part of a warm query the page answers: the titles and descriptions of its buttons (501 of them
// on 500 rows) read as a query reads its candidates', live, each read right after a bulk read of roles
// through the mirror (not timed), as in a query.
void candidateNames(benchmark::State& state) {
    auto backend = queryBackend();
    if (!backend) {
        state.SkipWithError("no accessibility bus");
        return;
    }
    PrefetchSpec roles;
    roles.attributes = {"AXRole"};
    roles.textRuns = PrefetchSpec::TextRuns::skip;
    std::vector<NodeHandle> buttons;
    if (auto nodes = backend->prefetchSubtree(setup().app, roles))
        for (const auto& n : *nodes)
            if (auto r = n.find("AXRole"); r && *r && **r == AxValue("AXButton"))
                buttons.push_back(n.node);
    const std::vector<std::string> names{"AXTitle", "AXDescription"};
    for (auto _ : state) {
        state.PauseTiming();
        (void)backend->prefetchSubtree(setup().app, roles);
        state.ResumeTiming();
        auto values = backend->attributesOfNodes(buttons, names);
        benchmark::DoNotOptimize(values.data());
    }
    state.counters["nodes"] = double(buttons.size());
}

// How often the page's "Rename ten" button was pressed: the N of its "Renamed N 1" label, 0 before.
int pressesSoFar() {
    auto nodes = setup().walk->prefetchSubtree(setup().app, snapshotSpec());
    int presses = 0;
    if (nodes)
        for (const auto& n : *nodes)
            if (auto t = n.find("AXTitle"); t && *t)
                if (const auto* title = (*t)->as<std::string>(); title && title->starts_with("Renamed "))
                    presses = std::max(presses, std::atoi(title->c_str() + 8));
    return presses;
}

// Whether a live walk shows the labels of the round'th press within the time.
bool renamedWithin(int round, std::chrono::seconds time) {
    const AxValue last("Renamed " + std::to_string(round) + " 10");
    const auto deadline = std::chrono::steady_clock::now() + time;
    do {
        if (auto nodes = setup().walk->prefetchSubtree(setup().app, snapshotSpec()))
            for (const auto& n : *nodes)
                if (auto t = n.find("AXTitle"); t && *t && **t == last)
                    return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Correctness of the mirror: the page renames ten buttons (its "Rename ten" button), and the first
// query after a live read shows the change must find all ten under their new labels.
void changedLabels(benchmark::State& state) {
    auto backend = queryBackend();
    refreshButtons();
    if (!backend || setup().rename.isNull()) {
        state.SkipWithError("no rename button on the page");
        return;
    }
    // The page numbers its renames itself and keeps counting across runs of this program.
    int round = pressesSoFar();
    std::size_t seen = 0, expected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        if (auto pressed = setup().walk->performAction(setup().rename, "AXPress"); !pressed) {
            state.SkipWithError(("the rename button did not press: " + toString(pressed.error())).c_str());
            return;
        }
        // Wait until a live walk shows the change, so that what is measured is the mirror's answer.
        if (!renamedWithin(round, std::chrono::seconds(30))) {
            state.SkipWithError("the page's renamed labels never showed");
            return;
        }
        kv::agent::Kevolax::GetElementsArguments query;
        query.elementRoles = {kv::agent::Role::button};
        query.elemOverallDescription = "Renamed";
        query.returnType = kv::agent::Kevolax::GetElementsReturnType::stringArray;
        query.root = kv::agent::UIElement(backend, setup().app);
        state.ResumeTiming();
        auto result = kv::agent::Kevolax::getElements(*kv::agent::emptyAgentEnvironment(), query);
        state.PauseTiming();
        expected += 10;
        if (result)
            if (auto* keys = std::get_if<std::vector<std::string>>(&*result))
                for (const auto& k : *keys)
                    seen += k.find("Renamed " + std::to_string(round) + " ") != std::string::npos;
        state.ResumeTiming();
    }
    state.counters["seen"] = double(seen);
    state.counters["expected"] = double(expected);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* pidText = std::getenv("KV_AX_BENCH_PID");
    if (!pidText) {
        std::fprintf(stderr, "bench_accessibility: set KV_AX_BENCH_PID to the page's process id "
                             "(bench/accessibility/run.sh does)\n");
        return 2;
    }
    if (!prepare(pid_t(std::atoi(pidText))))
        return 1;
    std::fprintf(stderr, "bench_accessibility: %zu elements\n", setup().elements);
    benchmark::RegisterBenchmark("BM_Snapshot/bulk", snapshot, setup().bulk.get(), Mirror::forgotten)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Snapshot/mirror", snapshot, setup().bulk.get(), Mirror::kept)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Snapshot/walk", snapshot, setup().walk.get(), Mirror::kept)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Read/AXRole", singleRead, "AXRole")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Read/AXFrame", singleRead, "AXFrame")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Read/batched5", batchedRead)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_GetElements/button-by-description", getElementsQuery, Mirror::forgotten)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GetElements/warm", getElementsQuery, Mirror::kept)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CandidateNames", candidateNames)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ChangedLabels", changedLabels)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
