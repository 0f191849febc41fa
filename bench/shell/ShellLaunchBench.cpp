// Each browser launched on one page in turn (ours signed in and past the first-run screens, and
// another browser), in interleaved rounds, every launch from fresh private folders: the time from
// the launch to the first window the X server maps for the process (its _NET_WM_PID), the time to the
// page's load event (the page reports it to the loopback server, so no browser is asked), and the
// memory of the browser and every process it started once the page has settled; for ours also the
// time from the launch to each part of its start its event log names. And the time a query
// given to a second launch takes to reach the running instance (its "query-sent" event).
//
// Environment (set by run.sh): KV_SHELL_BENCH_PROGRAM (our program), KV_SHELL_BENCH_PAGE (the
// loopback page; a launch adds "?launch=ID" and waits for ID in the file KV_SHELL_BENCH_BEACONS),
// KV_SHELL_BENCH_OTHER (the other browser; left out without it), KV_SHELL_BENCH_BEFORE (our program
// as built before a change, launched like ours as a third side; left out without it),
// KV_SHELL_BENCH_ROUNDS (how many rounds, 1 without it), KV_SHELL_BENCH_SETTLE (seconds from the
// load to the memory reading, 8 without it). Each benchmark's name ends in its round.

#include "tests/integration/SignedInMachine.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <poll.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// The X server's report that a top-level window of a process was mapped: a window made on the root
// (CreateNotify) is watched for its own MapNotify, which comes whether or not the window manager has
// reparented it into a frame by then, and counts when its _NET_WM_PID is the process.
class MapWatch {
public:
    // Opened before the process starts, so that no window of it is missed.
    MapWatch() : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            throw std::runtime_error("no X display");
        // A window can be gone before it is asked about: its errors are not fatal here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatch() { XCloseDisplay(display_); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Waits until a window of pid is mapped; false after 60 s.
    bool waitForMap(pid_t pid) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == CreateNotify && !event.xcreatewindow.override_redirect &&
                    watch(event.xcreatewindow.window) && belongsTo(event.xcreatewindow.window, pid))
                    return true;
                if (event.type == MapNotify && !event.xmap.override_redirect &&
                    event.xmap.event == event.xmap.window && belongsTo(event.xmap.window, pid))
                    return true;
            }
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            (void)poll(&fd, 1, 5);
        }
        return false;
    }

private:
    // Asks for the window's own map events; true when it is mapped already.
    bool watch(Window window) {
        XSelectInput(display_, window, StructureNotifyMask);
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state != IsUnmapped;
    }

    bool belongsTo(Window window, pid_t pid) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = XGetWindowProperty(display_, window, pidAtom_, 0, 1, False, XA_CARDINAL, &type,
                                             &format, &count, &after, &data) == Success;
        const bool ours = read && data && format == 32 && count == 1 &&
                          pid_t(*reinterpret_cast<unsigned long*>(data)) == pid;
        if (data)
            XFree(data);
        return ours;
    }

    Display* display_;
    Atom pidAtom_;
};

std::string uniqueId() {
    static int n = 0;
    return "KV_APPLICATION_ID=com.kevolta.KevoltaBrowser.b" + std::to_string(getpid()) + "_" +
           std::to_string(n++);
}

// A person who signed in on an earlier run and finished the first-run screens: our program opens
// straight to the browser window.
struct SignedIn {
    kv::test::SignedInMachine machine;
    std::vector<std::string> environment;

    SignedIn() {
        std::ofstream(machine.dir / "settings.json") << R"({"onboardingFinished": true})";
        environment.push_back("KV_SETTINGS_FILE=" + (machine.dir / "settings.json").string());
        for (const auto& [name, value] : machine.programEnvironment())
            environment.push_back(name + "=" + value);
    }
};

SignedIn& signedIn() {
    static SignedIn s;
    return s;
}

std::vector<std::string> oursEnvironment() {
    auto environment = signedIn().environment;
    environment.push_back(uniqueId());
    return environment;
}

std::vector<std::string> noEnvironment() {
    return {};
}

// The memory of a browser and every process it started: their proportional set sizes summed, by
// kind of process.
struct TreeMemory {
    double pssMiB = 0;
    double uiMiB = 0;      // the browser's own process
    double webMiB = 0;     // web content processes
    double networkMiB = 0; // network processes
    int processes = 0;
    int networkProcesses = 0;
};

TreeMemory treeMemory(pid_t root) {
    std::map<pid_t, pid_t> parentOf;
    std::map<pid_t, std::pair<long, std::string>> pssAndName; // kB, command name
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0])))
            continue;
        const pid_t pid = std::stoi(name);
        std::ifstream status(entry.path() / "status");
        std::string line, command;
        for (; std::getline(status, line);) {
            if (line.starts_with("Name:"))
                command = line.substr(line.find_first_not_of(" \t", 5));
            else if (line.starts_with("PPid:"))
                parentOf[pid] = std::stoi(line.substr(5));
        }
        long pss = 0;
        std::ifstream rollup(entry.path() / "smaps_rollup");
        while (std::getline(rollup, line))
            if (line.starts_with("Pss:"))
                pss = std::stol(line.substr(4));
        pssAndName[pid] = {pss, command};
    }
    TreeMemory memory;
    for (const auto& [pid, values] : pssAndName)
        for (pid_t walk = pid; walk > 1; walk = parentOf.count(walk) ? parentOf[walk] : 0)
            if (walk == root) {
                const double mib = double(values.first) / 1024.0;
                const std::string& command = values.second;
                memory.pssMiB += mib;
                memory.processes += 1;
                if (pid == root)
                    memory.uiMiB += mib;
                else if (command.starts_with("WebKitWebProces"))
                    memory.webMiB += mib;
                else if (command.starts_with("WebKitNetwork")) {
                    memory.networkMiB += mib;
                    memory.networkProcesses += 1;
                }
                break;
            }
    return memory;
}

// Waits until the line `launch` is in the beacon file; false after 60 s.
bool waitForBeacon(const fs::path& beacons, const std::string& launch) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        std::ifstream in(beacons);
        for (std::string line; std::getline(in, line);)
            if (line == launch)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether a launch writes our program's event log, whose events give the times of its start's parts.
enum class EventLog { none, ours };

// The events of our program's start, each as a counter: milliseconds from the launch to its first
// such event (see app/shell/EventLog.h); left out when it did not happen.
constexpr std::pair<const char*, const char*> startEvents[] = {
    {"started", "started_ms"},
    {"local-backend", "backend_ms"},
    {"window-opened", "window_opened_ms"},
    {"ready", "ready_ms"},
    {"first-frame", "first_frame_ms"},
    {"engine-starting", "engine_starting_ms"},
    {"web-context-made", "web_context_ms"},
    {"engine-started", "engine_started_ms"},
    {"loaded", "loaded_event_ms"},
};

std::map<std::string, double> startTimes(const fs::path& log,
                                         std::chrono::system_clock::time_point launched) {
    std::map<std::string, double> times;
    const double at0 = std::chrono::duration<double, std::milli>(launched.time_since_epoch()).count();
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (!event.is_object() || !event.contains("at") || !event.contains("event"))
            continue;
        for (const auto& [name, counter] : startEvents)
            if (event["event"] == name && !times.count(counter))
                times[counter] = event["at"].get<double>() - at0;
    }
    return times;
}

// One launch of a browser on the page: its real time is launch to the window mapped; its counters
// the time to the page's load and the memory once the page has settled, and for ours the parts of
// its start.
void launch(benchmark::State& state, std::vector<std::string> argv, std::vector<std::string> (*environment)(),
            EventLog eventLog) {
    static int launches = 0;
    const fs::path beacons = variable("KV_SHELL_BENCH_BEACONS");
    const std::string settle = variable("KV_SHELL_BENCH_SETTLE");
    const auto wait = std::chrono::seconds(settle.empty() ? 8 : std::atoi(settle.c_str()));
    double loaded = 0;
    TreeMemory memory;
    for (auto _ : state) {
        const std::string id = std::to_string(getpid()) + "-" + std::to_string(launches++);
        std::vector<std::string> arguments = argv;
        arguments.back() += "?launch=" + id;
        const fs::path log = fs::temp_directory_path() / ("kv-shell-bench-" + id + ".log");
        if (eventLog == EventLog::ours)
            arguments.insert(arguments.begin() + 1, {"--log", log.string()});
        MapWatch watch;
        const auto launched = std::chrono::system_clock::now();
        const auto start = Clock::now();
        Child child(arguments, environment());
        if (!watch.waitForMap(child.pid())) {
            state.SkipWithError("no window mapped within 60 s");
            return;
        }
        state.SetIterationTime(millisecondsSince(start) / 1000.0);
        if (!waitForBeacon(beacons, id)) {
            state.SkipWithError("the page did not load within 60 s");
            return;
        }
        loaded = millisecondsSince(start);
        std::this_thread::sleep_for(wait);
        memory = treeMemory(child.pid());
        if (eventLog == EventLog::ours) {
            for (const auto& [counter, ms] : startTimes(log, launched))
                state.counters[counter] = ms;
            fs::remove(log);
        }
    }
    state.counters["loaded_ms"] = loaded;
    state.counters["pss_mib"] = memory.pssMiB;
    state.counters["ui_pss_mib"] = memory.uiMiB;
    state.counters["web_pss_mib"] = memory.webMiB;
    state.counters["network_pss_mib"] = memory.networkMiB;
    state.counters["other_pss_mib"] = memory.pssMiB - memory.uiMiB - memory.webMiB - memory.networkMiB;
    state.counters["processes"] = memory.processes;
    state.counters["network_processes"] = memory.networkProcesses;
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
    auto environment = signedIn().environment;
    environment.push_back(id);
    MapWatch watch;
    Child primary({program, "--log", log.string()}, environment);
    if (!watch.waitForMap(primary.pid())) {
        state.SkipWithError("no window mapped within 60 s");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const std::string query = "query " + std::to_string(n++);
        const auto start = Clock::now();
        Child second({program, "--query", query}, environment);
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const std::string program = variable("KV_SHELL_BENCH_PROGRAM");
    const std::string page = variable("KV_SHELL_BENCH_PAGE");
    const std::string other = variable("KV_SHELL_BENCH_OTHER");
    const int rounds = std::max(1, std::atoi(variable("KV_SHELL_BENCH_ROUNDS").c_str()));
    const std::vector<std::string> ours{program, page};
    const std::vector<std::string> others{other, "--private-instance", page};
    const std::string before = variable("KV_SHELL_BENCH_BEFORE");
    const auto add = [](const std::string& name, const std::vector<std::string>& argv,
                        std::vector<std::string> (*environment)(), EventLog eventLog = EventLog::none) {
        benchmark::RegisterBenchmark(name.c_str(), launch, argv, environment, eventLog)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    };
    // One launch of each first, not counted: the first start of a program reads its files from disk.
    add("BM_Warmup/ours", ours, oursEnvironment);
    if (!other.empty())
        add("BM_Warmup/other", others, noEnvironment);
    // Registered round by round, the two browsers in turn: they run in this order.
    for (int round = 1; round <= rounds; ++round) {
        const std::string suffix = "/round:" + std::to_string(round);
        add("BM_Launch/ours" + suffix, ours, oursEnvironment, EventLog::ours);
        if (!before.empty())
            add("BM_Launch/before" + suffix, {before, page}, oursEnvironment);
        if (!other.empty())
            add("BM_Launch/other" + suffix, others, noEnvironment);
        benchmark::RegisterBenchmark(("BM_ForwardedQuery" + suffix).c_str(), BM_ForwardedQuery)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(4);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
