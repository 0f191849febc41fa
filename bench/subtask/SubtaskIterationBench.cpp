// bench_subtask_iteration: the overhead of one planning iteration of the subtask executor on a real
// tab of 1280 x 800 showing a loopback page of about 1,000 elements, without the planner (its reply
// is the debug code), the verifier (the program returns nothing) and the pause after the action
// (set to 0); the one-second wait before the marks screenshot is skipped by the sensor's clock:
// - BM_SubtaskIteration: the loop with one iteration: two text-sensor walks (the reading and the
//   records' tree text), the set-of-marks picture, the screenshots with their JPEG and the
//   full-page JPEG, a fresh system-2 runner with its controllers, and its program;
// - BM_PyatspiWalksPlusImport: two pyatspi walks of the same tree (their own walk times) plus an
//   ImageMagick `import` of the screen to JPEG (wall time).
// Each reports its median iteration as p50_ms. The benchmarks run on a worker while this thread
// serves the main loop (our own process answers the accessibility bus there).

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/agents/subtask/SubtaskBrowserTab.h"
#include "app/agents/subtask/SubtaskExecutor.h"
#include "app/browser/PageAccess.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/conversation/ActionManager.h"
#include "bench/support/AgentTabBench.h"
#include "platform/core/MainActor.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

constexpr int pageElements = 1000;

// Time that passes without waiting: the sensor's pause before its screenshot is not what is measured.
class NoWaitClock final : public platform::Clock {
public:
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    bool sleepFor(Duration, const platform::CancellationToken& token) override {
        return !token.isCancelled();
    }
};

struct Rig {
    std::unique_ptr<kv::test::TempDir> pages;
    std::unique_ptr<kv::test::StubServer> stub;
    std::shared_ptr<const agent::AgentEnvironment> environment;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    std::size_t elements = 0;
};

Rig& rig() {
    static Rig r;
    return r;
}

std::size_t showPage() {
    Rig& r = rig();
    if (r.elements)
        return r.elements;
    platform::MainActor::run([&] {
        desktop::loadAndWait(*r.tab, r.stub->url("/pages/rows.html"));
        r.tab->setAgentIsRunning(true);
    });
    for (int attempt = 0; attempt < 150; ++attempt) {
        if (r.tab->pageAccess().findWebAreaElement().find("Row 0") != std::string::npos)
            break;
        std::this_thread::sleep_for(200ms);
    }
    auto root = r.tab->webViewElement();
    if (!root)
        return 0;
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole"};
    auto nodes = root->backend().prefetchSubtree(root->node(), spec);
    r.elements = nodes ? nodes->size() : 0;
    return r.elements;
}

std::map<std::string, double>& spent() {
    static std::map<std::string, double> seconds;
    return seconds;
}

// Wraps a service so that its time is added up under the name.
template <class R, class... A> void timed(std::function<R(A...)>& service, std::string name) {
    if (!service)
        return;
    service = [inner = service, name](A... arguments) -> R {
        const auto start = std::chrono::steady_clock::now();
        struct Add {
            std::chrono::steady_clock::time_point start;
            const std::string& name;
            ~Add() {
                spent()[name] +=
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }
        } add{start, name};
        return inner(arguments...);
    };
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_SubtaskIteration(benchmark::State& state) {
    const std::size_t elements = showPage();
    Rig& r = rig();
    auto conversation = ActionManager::create();
    conversation->setCurrentSessionId("bench");
    auto noWait = std::make_shared<NoWaitClock>();
    std::vector<double> times;
    std::size_t runs = 0;
    for (auto _ : state) {
        SubtaskExecutorParts parts;
        parts.actionManager = conversation;
        parts.maxSteps = 1000;
        parts.maxSubtaskPlanningIterations = 1;
        parts.services.adminBool = [](std::string_view) { return std::optional<bool>(); };
        parts.services.adminInt = [](std::string_view key) -> std::optional<std::int64_t> {
            if (key == "adminActionWaitMicroseconds")
                return 0;
            return std::nullopt;
        };
        SubtaskBrowserTabParts tabParts;
        tabParts.tab = r.tab;
        tabParts.environment = r.environment;
        tabParts.actionManager = conversation;
        tabParts.vision.clock = noWait.get();
        tabParts.clock = noWait;
        attachBrowserTab(parts.services, std::move(tabParts));
        timed(parts.services.waitForPage, "waitForPage");
        timed(parts.services.readPage, "readPage");
        timed(parts.services.vision, "vision");
        timed(parts.services.stateTree, "stateTree");
        timed(parts.services.screenshot, "screenshot");
        timed(parts.services.fullPageJPEG, "fullPageJPEG");
        timed(parts.services.tabURL, "tabURL");
        auto counted = parts.services.runScript;
        parts.services.runScript = [counted, &runs](const SubtaskScriptRun& run) {
            ++runs;
            const auto start = std::chrono::steady_clock::now();
            auto result = counted(run);
            spent()["runScript"] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return result;
        };
        SubtaskExecutor executor(std::move(parts));
        SubtaskLoopRequest request;
        request.query = "Read the rows";
        request.returnType = "undefined";
        request.debugCode = "```javascript\nconsole.log(\"row\");\n```";
        const auto start = std::chrono::steady_clock::now();
        auto outcome = executor.loop(request);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count() * 1000.0);
        benchmark::DoNotOptimize(outcome);
        executor.waitForTasks(10s);
    }
    state.counters["elements"] = double(elements);
    state.counters["p50_ms"] = median(times);
    state.counters["programs_run"] = double(runs);
    for (const auto& [name, seconds] : spent())
        state.counters[name + "_ms"] = seconds * 1000.0 / double(times.size());
}

// Runs a command and returns its output.
std::string outputOf(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    ::pclose(pipe);
    return output;
}

void BM_PyatspiWalksPlusImport(benchmark::State& state) {
    showPage();
    const auto shot = (rig().pages->path() / "import.jpg").string();
    std::vector<double> times;
    std::size_t count = 0;
    for (auto _ : state) {
        const std::string walks = outputOf("/usr/bin/python3 " + std::string(KV_PYATSPI_WALK) + " " +
                                           std::to_string(::getpid()) + " 2 2>&1");
        static const std::regex line(R"((\d+) elements in ([\d.]+) s)");
        double seconds = 0;
        int found = 0;
        for (std::sregex_iterator it(walks.begin(), walks.end(), line), end; it != end; ++it) {
            count = std::stoul((*it)[1]);
            seconds += std::stod((*it)[2]);
            ++found;
        }
        if (found != 2) {
            state.SkipWithError(("pyatspi walks failed: " + walks).c_str());
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (std::system(("/usr/bin/import -window root " + shot + " 2>/dev/null").c_str()) != 0) {
            state.SkipWithError("import failed");
            return;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        seconds += took.count();
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
    }
    state.counters["elements"] = double(count);
    state.counters["p50_ms"] = median(times);
}

BENCHMARK(BM_SubtaskIteration)->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyatspiWalksPlusImport)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kv::app

int main(int argc, char** argv) {
    using namespace kv::app;
    benchmark::Initialize(&argc, argv);
    desktop::startBrowserDesktop();
    Rig& r = rig();
    auto served = kv::bench::serveRowsPage(pageElements);
    r.pages = std::move(served.pages);
    r.stub = std::move(served.stub);

    return kv::bench::runBesideAgentTab(r);
}
