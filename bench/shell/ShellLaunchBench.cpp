// Launch to the first window that the accessibility bus shows with a place on screen (a frame of
// non-zero size), for our program and for another browser opening the same loopback page in the
// same run; and the time a query given to a second launch takes to reach the running instance (its
// "query-sent" event). Every launch starts from fresh private folders.
//
// Environment (set by run.sh): KV_SHELL_BENCH_PROGRAM (our program), KV_SHELL_BENCH_PAGE (the
// loopback page), KV_SHELL_BENCH_OTHER (the other browser; that case is skipped without it).

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/accessibility/linux/AtspiBackend.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A child process in its own private folders, killed with its group when the object goes.
class Child {
public:
    Child(std::vector<std::string> argv, std::vector<std::string> extraEnvironment) {
        folder_ = fs::temp_directory_path() /
                  ("kv-shell-bench-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        fs::create_directories(folder_ / "config");
        std::vector<std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (!text.starts_with("HOME=") && !text.starts_with("XDG_CONFIG_HOME=") &&
                !text.starts_with("XDG_DATA_HOME=") && !text.starts_with("XDG_CACHE_HOME="))
                environment.push_back(text);
        }
        environment.push_back("HOME=" + folder_.string());
        environment.push_back("XDG_CONFIG_HOME=" + (folder_ / "config").string());
        environment.push_back("XDG_DATA_HOME=" + (folder_ / "data").string());
        environment.push_back("XDG_CACHE_HOME=" + (folder_ / "cache").string());
        for (auto& extra : extraEnvironment)
            environment.push_back(std::move(extra));
        std::vector<char*> args, envs;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (auto& e : environment)
            envs.push_back(e.data());
        envs.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid_, args[0], nullptr, &attributes, args.data(), envs.data()) != 0)
            throw std::runtime_error("cannot start " + argv[0]);
        posix_spawnattr_destroy(&attributes);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(-pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    pid_t pid() const { return pid_; }
    // Waits for the child to end; its exit status.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    static inline int counter_ = 0;
    fs::path folder_;
    pid_t pid_ = -1;
};

kv::platform::AccessibilityBackend& accessibility() {
    static auto backend = [] {
        auto made = kv::platform::AtspiBackend::create();
        if (!made)
            throw std::runtime_error("no accessibility bus");
        return std::move(*made);
    }();
    return *backend;
}

// Whether the process shows a window with a place on screen.
bool showsWindow(pid_t pid) {
    auto app = accessibility().application(pid);
    if (!app)
        return false;
    kv::platform::PrefetchSpec spec;
    spec.attributes = {"AXRole", "AXFrame"};
    spec.maxDepth = 1;
    spec.textRuns = kv::platform::PrefetchSpec::TextRuns::skip;
    auto nodes = accessibility().prefetchSubtree(*app, spec);
    if (!nodes)
        return false;
    for (const auto& node : *nodes) {
        if (node.depth != 1)
            continue;
        const auto* value = node.find("AXFrame");
        if (!value || !*value)
            continue;
        const auto* frame = (*value)->as<kv::platform::Rect>();
        if (frame && frame->width() > 0 && frame->height() > 0)
            return true;
    }
    return false;
}

double secondsUntilWindow(pid_t pid) {
    const auto start = Clock::now();
    while (!showsWindow(pid)) {
        if (Clock::now() - start > std::chrono::seconds(60))
            throw std::runtime_error("no window within 60 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string uniqueId() {
    static int n = 0;
    return "KV_APPLICATION_ID=com.kevolta.KevoltaBrowser.b" + std::to_string(getpid()) + "_" +
           std::to_string(n++);
}

void BM_LaunchToWindow_Ours(benchmark::State& state) {
    const std::string program = variable("KV_SHELL_BENCH_PROGRAM");
    const std::string page = variable("KV_SHELL_BENCH_PAGE");
    for (auto _ : state) {
        const auto start = Clock::now();
        Child child({program, page}, {uniqueId()});
        secondsUntilWindow(child.pid());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

void BM_LaunchToWindow_Other(benchmark::State& state) {
    const std::string other = variable("KV_SHELL_BENCH_OTHER");
    if (other.empty()) {
        state.SkipWithError("no other browser given");
        return;
    }
    const std::string page = variable("KV_SHELL_BENCH_PAGE");
    for (auto _ : state) {
        const auto start = Clock::now();
        Child child({other, "--private-instance", page}, {});
        secondsUntilWindow(child.pid());
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}

bool logHas(const fs::path& log, const std::string& text) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

void BM_ForwardedQuery(benchmark::State& state) {
    const std::string program = variable("KV_SHELL_BENCH_PROGRAM");
    const fs::path log = fs::temp_directory_path() / ("kv-shell-bench-" + std::to_string(getpid()) + ".log");
    fs::remove(log);
    const std::string id = uniqueId();
    Child primary({program, "--log", log.string()}, {id});
    secondsUntilWindow(primary.pid());
    int n = 0;
    for (auto _ : state) {
        const std::string query = "query " + std::to_string(n++);
        const auto start = Clock::now();
        Child second({program, "--query", query}, {id});
        const std::string expected = "\"query\":\"" + query + "\"";
        while (!logHas(log, expected)) {
            if (Clock::now() - start > std::chrono::seconds(30)) {
                state.SkipWithError("the query did not arrive");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        second.wait();
    }
    fs::remove(log);
}

BENCHMARK(BM_LaunchToWindow_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LaunchToWindow_Other)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ForwardedQuery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

BENCHMARK_MAIN();
