// bench_open [RUNS] [--trace]: Open("Fixture App") through the foreground primitives, the GTK 3
// fixture launched by its desktop entry each time and stopped after. Prints each Open's time, then
// "Open p50: <median> ms [<min>..<max>]". With --trace, every log line of the Opens goes to standard
// error with the milliseconds since its Open began; without it the lines are dropped. Needs a
// desktop session with AT-SPI (bench/open/run.sh).

#include "agent/ActionSpace/Foreground/ForegroundPrimitiveActions.h"
#include "agent/Services/testing/FrontFixture.h"
#include "llm/Log.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kv::agent;

// The pids of the fixtures that logged "ready" into the log.
std::vector<pid_t> readyPids(const std::filesystem::path& log) {
    std::vector<pid_t> pids;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line))
        if (auto e = nlohmann::json::parse(line, nullptr, false);
            !e.is_discarded() && e.value("event", "") == "ready" && e.contains("pid"))
            pids.push_back(pid_t(e["pid"].get<int>()));
    return pids;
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
    // When the current Open began; log lines may come from other threads.
    std::atomic<std::chrono::steady_clock::rep> openStarted{
        std::chrono::steady_clock::now().time_since_epoch().count()};
    const kv::llm::ScopedLogSink logged([&](kv::llm::LogChannel, std::string_view line) {
        if (!trace)
            return;
        const std::chrono::steady_clock::time_point began{std::chrono::steady_clock::duration(openStarted)};
        std::cerr
            << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count()
            << " ms  " << line << "\n";
    });
    kv::test::TempDir home;
    const auto log = home.path() / "opened.jsonl";
    std::string dirs = kv::test::fixtureDataDir().string();
    if (const char* old = getenv("XDG_DATA_DIRS"); old && *old)
        dirs += std::string(":") + old;
    else
        dirs += ":/usr/local/share:/usr/share";
    setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
    setenv("KV_FIXTURE_LOG", log.c_str(), 1);
    if (!kv::agent::testing::linuxEnvironmentForTest().complete()) {
        std::fprintf(stderr, "bench_open: the Linux environment is incomplete\n");
        return 1;
    }
    auto set = ForegroundPrimitiveActions::create(
        ForegroundPrimitiveActions::PerceptionMode::fast, nullptr, AgentType::Orvane,
        {.environment = kv::agent::testing::linuxEnvironmentForTest().environment});
    auto open = set->getPrimitiveAction("Open");
    if (!open) {
        std::fprintf(stderr, "bench_open: no Open primitive\n");
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        openStarted = start.time_since_epoch().count();
        const auto value = (*open)({{"app", Value("Fixture App")}});
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        const OutcomePtr* outcome = value ? value->get<OutcomePtr>() : nullptr;
        const bool ok = outcome && *outcome && (*outcome)->result() == OutcomeType::success;
        std::printf("Open %d: %.0f ms%s\n", i + 1, ms, ok ? "" : " (failed)");
        std::fflush(stdout);
        if (ok)
            times.push_back(ms);
        for (pid_t pid : readyPids(log))
            ::kill(pid, SIGTERM);
        std::filesystem::remove(log);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (times.empty()) {
        std::fprintf(stderr, "bench_open: no Open succeeded\n");
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("Open p50: %.0f ms [%.0f..%.0f] over %zu runs\n", times[times.size() / 2], times.front(),
                times.back(), times.size());
    return 0;
}
