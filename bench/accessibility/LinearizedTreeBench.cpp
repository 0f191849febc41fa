// bench_linearized_tree PID [REPEAT]: the graph-search agent's element table
// (GroundingAgent::linearizedAccessibilityTree) of the front window of the application with process
// id PID, timed REPEAT times (default 15). Brings the application to the front, waits until two
// tables in a row agree (the toolkit makes some of its accessible objects on first use), then prints
//   window: TITLE
//   ours first: R rows in S s      (the backend's tree mirror forgotten before each table)
//   ours again: R rows in S s      (the mirror kept from the table before)
// one line per table; then, to show where a table's time goes, the bulk read alone of what it reads
// (mirror forgotten), with and without the synthesised text runs:
//   read with text runs: N nodes in S s
//   read without text runs: N nodes in S s
// bench/accessibility/table.sh runs it beside pyatspi_table.py on the same window.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Experimental/GroundingAgent.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/LinuxEnvironment.h"
#include "agent/element/DesktopApplications.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace kv;
using namespace kv::agent;

namespace {

using Clock = std::chrono::steady_clock;

std::size_t rowCount(const std::string& table) {
    return std::size_t(std::count(table.begin(), table.end(), '\n'));
}

bool bringToFront(const AgentEnvironment& environment, int pid) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (environment.desktop)
            (void)environment.desktop->activate(pid);
        auto front = workspace(environment)->frontmostApplication();
        if (front && front->pid == pid && Kevolax::getFrontmostAppWindow(environment))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The table once it stops changing: two in a row of the same text.
std::optional<UIElement> steadyWindow(const AgentEnvironment& environment, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string previous;
    while (Clock::now() < deadline) {
        auto window = Kevolax::getFrontmostAppWindow(environment);
        if (window) {
            GroundingAgent reader;
            std::string table = reader.linearizedAccessibilityTree(*window);
            if (rowCount(table) > 0 && table == previous)
                return window;
            previous = std::move(table);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::nullopt;
}

enum class Mirror { forgotten, kept };

void timeTables(const UIElement& window, platform::AtspiBackend* atspi, Mirror mirror, int repeat) {
    GroundingAgent grounding;
    for (int i = 0; i < repeat; ++i) {
        if (mirror == Mirror::forgotten && atspi)
            atspi->forgetMirror();
        const auto start = Clock::now();
        const std::string table = grounding.linearizedAccessibilityTree(window);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("ours %s: %zu rows in %.4f s\n", mirror == Mirror::forgotten ? "first" : "again",
                    rowCount(table), seconds);
        std::fflush(stdout);
    }
}

void timeReads(const UIElement& window, platform::AtspiBackend& atspi, platform::PrefetchSpec::TextRuns runs,
               int repeat) {
    platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXRoleDescription", "AXTitle", "AXDescription", "AXValue", "AXFrame"};
    spec.textRuns = runs;
    for (int i = 0; i < repeat; ++i) {
        atspi.forgetMirror();
        const auto start = Clock::now();
        auto nodes = atspi.prefetchSubtree(window.node(), spec);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("read %s text runs: %zu nodes in %.4f s\n",
                    runs == platform::PrefetchSpec::TextRuns::include ? "with" : "without",
                    nodes ? nodes->size() : 0, seconds);
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: bench_linearized_tree PID [REPEAT]\n";
        return 2;
    }
    const int pid = std::stoi(argv[1]);
    const int repeat = argc > 2 ? std::max(1, std::stoi(argv[2])) : 15;

    const LinuxEnvironment made = makeLinuxEnvironment();
    if (!made.complete()) {
        std::cerr << "bench_linearized_tree: desktop services incomplete\n";
        return 1;
    }
    const AgentEnvironment& environment = *made.environment;
    if (!bringToFront(environment, pid)) {
        std::cerr << "bench_linearized_tree: the application of pid " << pid << " never came to the front\n";
        return 1;
    }
    auto window = steadyWindow(environment, std::chrono::seconds(90));
    if (!window) {
        std::cerr << "bench_linearized_tree: the front window's table never settled\n";
        return 1;
    }
    std::printf("window: %s\n", window->title().value_or("").c_str());
    auto* atspi = dynamic_cast<platform::AtspiBackend*>(environment.accessibility.get());
    timeTables(*window, atspi, Mirror::forgotten, repeat);
    timeTables(*window, atspi, Mirror::kept, repeat);
    if (atspi) {
        timeReads(*window, *atspi, platform::PrefetchSpec::TextRuns::include, repeat);
        timeReads(*window, *atspi, platform::PrefetchSpec::TextRuns::skip, repeat);
    }
    return 0;
}
