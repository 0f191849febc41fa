#pragma once
// What the benchmarks of agents acting in a real tab share: a page of rows (RowsPage.h), the window of the
// desktop session whose tab the agents act on, and the run of the registered benchmarks beside the
// GLib main loop that the timed code waits on. Header only: each benchmark is a program of its own.

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "bench/support/RowsPage.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kv::bench {

// A 1280 × 800 browser window with one tab, whose environment holds the agents' desktop.
struct AgentTabWindow {
    std::shared_ptr<const agent::AgentEnvironment> environment;
    std::unique_ptr<app::desktop::BrowserDesktopWindow> window;
    app::BrowserTabPtr tab;
};

// None without an accessibility bus. Serves the main loop while the desktop opens (the accessibility
// backend refuses the main thread).
inline std::optional<AgentTabWindow> openAgentTabWindow() {
    using namespace std::chrono_literals;
    auto made = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); });
    app::desktop::serveUntil([&] { return made.wait_for(0s) == std::future_status::ready; }, 30s);
    auto linux = made.get();
    if (!linux.environment || !linux.environment->accessibility)
        return std::nullopt;
    AgentTabWindow opened;
    opened.environment = linux.environment;
    opened.window = std::make_unique<app::desktop::BrowserDesktopWindow>(
        std::make_shared<app::WebViewOptions>(), 1280, 800);
    opened.window->environment->webContentLocator =
        std::make_shared<app::WebContentLocator>(linux.environment->accessibility, ::getpid());
    opened.window->environment->agentEnvironment = linux.environment;
    opened.window->environment->pageTreeText = app::writePageTreeText;
    opened.tab = opened.window->browser->createTab({});
    return opened;
}

// Runs the registered benchmarks on a thread of their own while this, the main thread, serves the
// main loop; returns when they are done.
inline void runBenchmarksBesideMainLoop() {
    std::atomic<bool> done = false;
    std::thread worker([&] {
        benchmark::RunSpecifiedBenchmarks();
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    worker.join();
    benchmark::Shutdown();
}

// Opens the window into the rig's `environment`, `window` and `tab`, runs the registered benchmarks
// beside the main loop, then closes the tab and the window: the program's exit status.
template <class Rig> int runBesideAgentTab(Rig& rig) {
    auto opened = openAgentTabWindow();
    if (!opened) {
        std::fprintf(stderr, "no accessibility bus\n");
        return 1;
    }
    rig.environment = opened->environment;
    rig.window = std::move(opened->window);
    rig.tab = std::move(opened->tab);
    runBenchmarksBesideMainLoop();
    rig.tab.reset();
    rig.window.reset();
    return 0;
}

} // namespace kv::bench
