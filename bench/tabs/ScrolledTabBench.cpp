// bench_scrolled_tab [RUNS] [--trace]: Click("Chapter 20") in the GTK 3 workbench fixture, whose tab
// strip is too narrow to show that tab; each click in a fixture started anew (not timed). Each time runs from
// the start of the program until the fixture logged the switch to "Chapter 20". Prints each click, then
// "Scrolled-out tab p50: <median> ms [<min>..<max>]". With
// --trace, the agent's log lines go to standard error. Run it inside scripts/with-desktop.

#include "agent/ActionSpace/Agent.h"
#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/testing/FrontFixture.h"
#include "llm/Log.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"
#include "tests/support/FixtureProcess.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kv::agent;

// Measures one scripted click per run, from handing the program to the shared agent until the
// fixture reports the tab switch. main installs one controller for the whole series, and
// startWorkbench supplies a new front window before each clock start. A click counts only when the
// agent reports success and a new switch event arrives; the times of such runs are sorted for the
// summary.
bool clickSucceeded(Agent& agent, const char* program) {
    auto [kind, outcome] = agent.runCode(program);
    return outcome && kind == OutcomeType::success;
}

// A fresh workbench in front, its strip showing the first chapters; nullptr when it failed.
std::unique_ptr<kv::test::FixtureProcess> startWorkbench() {
    auto fixture = std::make_unique<kv::test::FixtureProcess>(kv::test::binaryDir() / "tests" / "fixtures" /
                                                                  "kv-fixture-workbench-gtk3",
                                                              kv::test::FixtureProcess::Options{});
    if (!fixture->waitForEvent({{"event", "ready"}}, std::chrono::seconds(20))) {
        std::fprintf(stderr, "bench_scrolled_tab: the workbench did not start\n");
        return nullptr;
    }
    const unsigned long window = fixture->waitForWindow("Workbench");
    auto desktop = kv::agent::testing::linuxTestEnvironment().desktop;
    // Repeats the activation request on each attempt until the desktop and the agent's own view
    // both name the workbench as frontmost. A click sent earlier could be aimed at another window.
    // A zero window id or a missing desktop ends the check at once.
    const bool front =
        window && desktop && kv::test::eventually([&] {
            (void)desktop->activateWindow(window);
            auto app = workspace(kv::agent::testing::linuxTestEnvironment())->frontmostApplication();
            auto focused = Kevolax::getFrontmostAppWindow(kv::agent::testing::linuxTestEnvironment());
            return app && app->pid == fixture->pid() && focused && focused->title() == "Workbench";
        });
    if (!front) {
        std::fprintf(stderr, "bench_scrolled_tab: the workbench never became the front window\n");
        return nullptr;
    }
    return fixture;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 7;
    bool trace = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--trace")
            trace = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    // The sink is installed with or without the flag, and without it the lines are dropped. It
    // captures trace by reference and stays in place until main returns.
    const kv::llm::ScopedLogSink logged([&](kv::llm::LogChannel, std::string_view line) {
        if (trace)
            std::cerr << line << "\n";
    });
    auto& host = kv::agent::testing::linuxEnvironmentForTest();
    // Checked before the agent is fetched, since the agent and its controller are both built on
    // this environment.
    if (!host.complete()) {
        std::fprintf(stderr, "bench_scrolled_tab: the Linux environment is incomplete\n");
        return 1;
    }
    Agent& agent = sharedAgent(host.environment);
    auto controller =
        ForegroundPrimitiveActions::create(ForegroundPrimitiveActions::PerceptionMode::fast, nullptr,
                                           AgentType::Orvane, {.environment = host.environment});
    // The agent is shared, so the controller set here serves every run and is taken off again
    // after the loop.
    agent.setPrimitiveController(Agent::lookupFor(controller));
    const nlohmann::json switched{{"event", "tab"}, {"tab", "Chapter 20"}};
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // Owned by the loop step, so each workbench is released before the next one starts, and
        // its strip position cannot carry over.
        auto fixture = startWorkbench();
        if (!fixture)
            return 1;
        // Switches already logged are counted first, so only an event that arrives after the click
        // can end the wait.
        const std::size_t before = fixture->eventsMatching(switched).size();
        const auto start = std::chrono::steady_clock::now();
        // A click that fails skips the wait for the event. For one that succeeds, the wait is part
        // of the measured time, including any delay before the check notices the event.
        const bool ok = clickSucceeded(agent, R"(Click("Chapter 20"))") && kv::test::eventually([&] {
                            return fixture->eventsMatching(switched).size() > before;
                        });
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("Click %d: %.0f ms%s\n", i + 1, ms, ok ? "" : " (failed)");
        std::fflush(stdout);
        // Failed runs are printed above but kept out of the median and the range.
        if (ok)
            times.push_back(ms);
    }
    agent.setPrimitiveController(nullptr);
    // The summary reads the middle, first and last entries, which need at least one time.
    if (times.empty()) {
        std::fprintf(stderr, "bench_scrolled_tab: no click succeeded\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    // Takes the upper middle entry: 7 times give index 3, the fourth smallest, and 4 times give
    // index 2, the third smallest.
    std::printf("Scrolled-out tab p50: %.0f ms [%.0f..%.0f] over %zu runs\n", times[times.size() / 2],
                times.front(), times.back(), times.size());
    return 0;
}
