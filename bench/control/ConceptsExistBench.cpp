// bench_control_concepts: the primitive controller's conceptsExist on a page in our browser window
// (kv-ax-bench-page, rows of a button and a link) in the application with process id
// $KV_AX_BENCH_PID, read through the accessibility bus:
//   BM_ConceptsExist/last     the last row's button: found at the end of the walk
//   BM_ConceptsExist/missing  a concept the page lacks: the whole walk, answered false
// bench/control/concepts.sh starts the page (375 rows, about 1,500 elements), prints these and
// then the same names read by a pyatspi walk.

#include "app/control/controllers/WebAgentControl.h"

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/Core/AgentEnvironment.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace kv::platform;
using kv::agent::Dictionary;
using kv::agent::UIElement;
using kv::agent::Value;

// A tab that is only its page's accessibility root.
class PageRootTab final : public kv::app::ControlledTab {
public:
    explicit PageRootTab(UIElement root) : root_(std::move(root)) {}
    std::optional<kv::app::TabLoadState> loadState() override { return kv::app::TabLoadState{}; }
    bool isFrontmostTab() override { return true; }
    bool isSelectedTab() override { return true; }
    bool windowIsActive() override { return true; }
    std::optional<UIElement> webViewElement() override { return root_; }
    // Runs nothing in the page and answers each script with JSON null, so root_ is the one source
    // of page content that this tab offers.
    kv::app::ScriptResult callJavaScript(const std::string&, const nlohmann::json&,
                                         std::chrono::milliseconds) override {
        return nlohmann::json(nullptr);
    }
    bool scrollBy(double, double) override { return false; }

private:
    UIElement root_;
};

// Filled in by prepare before the benchmarks run and only read after that, so both benchmarks
// share one backend and one web area.
struct Setup {
    std::shared_ptr<AtspiBackend> backend;
    NodeHandle webArea;
    std::size_t elements = 0;
    int rows = 0;
};

Setup& setup() {
    static Setup s;
    return s;
}

// Polls about every 200 ms for up to 60 seconds and takes the page as complete once two reads in a
// row have the same size: with 900, 1500 and 1500 nodes, the third pass returns true. On false the
// benchmarks must not run.
bool prepare(pid_t pid) {
    auto made = AtspiBackend::create(BulkReads::cache);
    if (!made) {
        std::fprintf(stderr, "bench_control_concepts: no accessibility bus\n");
        return false;
    }
    Setup& s = setup();
    s.backend = std::shared_ptr<AtspiBackend>(std::move(*made));
    PrefetchSpec spec;
    // The role alone is enough to find the web area and to count its nodes.
    spec.attributes = {"AXRole"};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t previous = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // Sleeping at the top also paces the passes that end in continue; otherwise a failed
        // lookup would spin until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto app = s.backend->application(pid);
        if (!app)
            continue;
        auto nodes = s.backend->prefetchSubtree(*app, spec);
        if (!nodes)
            continue;
        // The loop does not stop at a match, so the last web area in the list wins when there are
        // several.
        for (const auto& n : *nodes)
            if (auto role = n.find("AXRole"); role && *role && **role == AxValue("AXWebArea"))
                s.webArea = n.node;
        // s.webArea keeps the handle of an earlier pass, so this skips only while none has been
        // found yet.
        if (s.webArea.isNull())
            continue;
        auto page = s.backend->prefetchSubtree(s.webArea, spec);
        if (page && page->size() == previous) {
            s.elements = page->size();
            return true;
        }
        // A failed read sets the count back to 0, so a page with nodes needs two good reads in a
        // row.
        previous = page ? page->size() : 0;
    }
    std::fprintf(stderr, "bench_control_concepts: no complete web area in pid %d\n", int(pid));
    return false;
}

// Builds the tab, the controller and the arguments once, outside the timed loop, so that an
// iteration holds just the call and the check of its answer.
void conceptsExist(benchmark::State& state, std::string concept_, bool expected) {
    auto environment = std::make_shared<kv::agent::AgentEnvironment>();
    environment->accessibility = setup().backend;
    const UIElement root(setup().backend, environment, setup().webArea);
    kv::app::WebAgentControlLinks links;
    links.browserTab = std::make_shared<PageRootTab>(root);
    kv::agent::PrimitiveEnvironment primitives;
    primitives.acting = environment;
    kv::app::WebAgentControl control(links, primitives);
    const Dictionary arguments{{"concepts", Value(kv::agent::List::strings({concept_}))}};
    for (auto _ : state) {
        auto answer = control.conceptsExist(arguments);
        const auto* outcome = answer ? answer->get<kv::agent::OutcomePtr>() : nullptr;
        const auto value = outcome && *outcome ? (*outcome)->returnValue() : kv::agent::Value{};
        // found points into value, which is why value is a named local. A failed call, a null
        // outcome or a result that is no boolean leaves found null and counts as a wrong answer.
        const auto* found = value.get<bool>();
        if (!found || *found != expected) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("conceptsExist gave the wrong answer");
            break;
        }
    }
    state.counters["elements"] = double(setup().elements);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* pidText = std::getenv("KV_AX_BENCH_PID");
    const char* rowsText = std::getenv("KV_AX_BENCH_ROWS");
    if (!pidText || !rowsText) {
        std::fprintf(stderr,
                     "bench_control_concepts: set KV_AX_BENCH_PID and KV_AX_BENCH_ROWS (concepts.sh does)\n");
        return 2;
    }
    if (!prepare(pid_t(std::atoi(pidText))))
        return 1;
    std::fprintf(stderr, "bench_control_concepts: %zu elements in the web area\n", setup().elements);
    // Rows count from 0: with 375 rows the last label is "Button 374".
    const std::string last = "Button " + std::to_string(std::atoi(rowsText) - 1);
    // Real time is measured because the walk waits on another process, and this process's CPU time
    // would leave that waiting out.
    benchmark::RegisterBenchmark("BM_ConceptsExist/last", conceptsExist, last, true)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ConceptsExist/missing", conceptsExist,
                                 std::string("Nowhere on this page"), false)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
