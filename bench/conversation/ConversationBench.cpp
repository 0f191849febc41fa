// A 5,000-item conversation receiving 1,000 item updates per second (one agent thread appending to
// the last message, as a streamed reply does) for 10 s, with the GLib main loop publishing the list to
// a view:
//   BM_PacedPublication       the conversation model: at most one publication per 40 ms
//   BM_PublishEveryChange     the baseline: every change copies and publishes the whole list
// Counters: publications per second, the process's CPU time as a share of one core, updates applied.

#include "app/conversation/ActionManager.h"
#include "platform/core/MainActor.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using namespace std::chrono_literals;
using kv::app::ActionManager;
using kv::app::DebugOutputItem;

constexpr int itemCount = 5000;
constexpr int updatesPerSecond = 1000;

std::chrono::seconds runLength() {
    const char* text = std::getenv("KV_BENCH_SECONDS");
    return std::chrono::seconds(text ? std::atoi(text) : 10);
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

std::vector<DebugOutputItem> conversationItems() {
    std::vector<DebugOutputItem> items;
    for (int i = 0; i < itemCount; ++i) {
        DebugOutputItem item = DebugOutputItem::fresh();
        item.message = std::string(160, 'a' + i % 26);
        if (i % 10 == 0)
            item.monologue = {"Looking at the page", "Scrolling to the results", "Reading the table"};
        items.push_back(std::move(item));
    }
    return items;
}

// Runs the main loop while one thread updates the last item at the given rate; returns the updates.
template <class Update> int driveUpdates(std::chrono::seconds length, Update update) {
    std::atomic<bool> done{false};
    int updates = 0;
    std::thread agent([&] {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (std::chrono::steady_clock::now() - start < length) {
            update();
            ++updates;
            next += std::chrono::microseconds(1'000'000 / updatesPerSecond);
            std::this_thread::sleep_until(next);
        }
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    agent.join();
    return updates;
}

void report(benchmark::State& state, int updates, std::uint64_t publications, double seconds, double cpu) {
    state.counters["publications_per_s"] = double(publications) / seconds;
    state.counters["cpu_share_of_core"] = cpu / seconds;
    state.counters["updates"] = updates;
}

void BM_PacedPublication(benchmark::State& state) {
    kv::platform::MainActor::adoptCurrentThread();
    for (auto _ : state) {
        auto manager = ActionManager::create();
        manager->debugOutputManager().replaceItems(conversationItems());
        std::size_t seen = 0;
        manager->debugOutputChanged().connect(
            [&](const ActionManager::ItemList& items) { seen += items.size(); });
        const std::string lastID = manager->debugOutputManager().items().back().id;
        while (manager->debugOutput().size() < itemCount)
            g_main_context_iteration(nullptr, TRUE);
        const auto before = manager->publicationCount();
        const double cpu = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int updates = driveUpdates(runLength(), [&] {
            manager->updateItem(lastID, [](DebugOutputItem& item) { item.message += "x"; });
        });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report(state, updates, manager->publicationCount() - before, seconds, processCpuSeconds() - cpu);
        benchmark::DoNotOptimize(seen);
    }
}

// The baseline: the store's every change hands a full copy of the list to the view at once.
void BM_PublishEveryChange(benchmark::State& state) {
    kv::platform::MainActor::adoptCurrentThread();
    for (auto _ : state) {
        kv::app::DebugOutputManager store;
        store.replaceItems(conversationItems());
        const std::string lastID = store.items().back().id;
        std::atomic<std::uint64_t> publications{0};
        std::size_t seen = 0;
        sigc::signal<void(const std::vector<DebugOutputItem>&)> changed;
        changed.connect([&](const std::vector<DebugOutputItem>& items) { seen += items.size(); });
        kv::platform::WorkQueue changes({.kind = kv::platform::WorkQueue::Kind::serial, .name = "kv-bench"});
        store.setOnChange([&] {
            kv::platform::MainActor::post([&] {
                auto copy = std::make_shared<const std::vector<DebugOutputItem>>(store.items());
                ++publications;
                changed.emit(*copy);
            });
        });
        const double cpu = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const int updates = driveUpdates(runLength(), [&] {
            changes.post([&](const kv::platform::CancellationToken&) {
                store.updateItem(lastID, [](DebugOutputItem& item) { item.message += "x"; });
            });
        });
        changes.waitIdle();
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        report(state, updates, publications.load(), seconds, processCpuSeconds() - cpu);
        store.setOnChange(nullptr);
        benchmark::DoNotOptimize(seen);
    }
}

} // namespace

BENCHMARK(BM_PacedPublication)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_PublishEveryChange)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
