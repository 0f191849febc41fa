// matchActions per keystroke: a key that replaces the last character (the search starts again from
// every saved action), and a query typed one key at a time (each key narrows the previous matches).
// The baseline searches the raw titles with std::search for every word, without lower case or
// character counts: the floor that the manager's caches are measured against.

#include "app/agents/saved_actions/BookmarkManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using kv::app::BookmarkManager;
using kv::app::BookmarkServices;
using kv::app::SavedAction;

std::vector<SavedAction> titles(int count) {
    static const std::vector<std::string> words = {
        "book",  "flight", "to",     "Paris",   "cheap",    "hotel", "near", "the",    "station", "order",
        "pizza", "with",   "extra",  "cheese",  "find",     "price", "of",   "Écoles", "café",    "menu",
        "click", "go",     "search", "weather", "tomorrow", "📅",     "rent", "car",    "Berlin",  "summary"};
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> length(3, 9);
    std::vector<SavedAction> actions;
    for (int i = 0; i < count; ++i) {
        SavedAction action;
        action.id = "a" + std::to_string(i);
        for (int w = length(random); w > 0; --w)
            action.title += (action.title.empty() ? "" : " ") + words[pick(random)];
        action.code = std::string(400, 'x'); // a stored program of ordinary size
        action.score = float(i % 10) / 10.0f;
        actions.push_back(std::move(action));
    }
    return actions;
}

std::unique_ptr<BookmarkManager> loadedManager(int count) {
    auto actions = titles(count);
    auto manager = std::make_unique<BookmarkManager>(BookmarkServices{
        .fetchSavedActions =
            [&actions](const std::string&, bool, std::optional<std::string>) {
                return std::expected<std::vector<SavedAction>, kv::app::RequestError>(actions);
            },
        .now = {},
        .onMainThread = [](const std::function<void()>& work) { work(); },
    });
    (void)manager->loadBookmarks("bench");
    return manager;
}

void BM_matchActions_restart(benchmark::State& state) {
    auto manager = loadedManager(int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        // "the cheap" and "the chear" differ in the last character: each search starts from all.
        manager->matchActions(flip ? "the cheap" : "the chear");
        flip = !flip;
        benchmark::DoNotOptimize(manager->matchedActions.get().size());
    }
}

void BM_matchActions_typing(benchmark::State& state) {
    auto manager = loadedManager(int(state.range(0)));
    const std::string query = "book flight";
    for (auto _ : state) {
        manager->matchActions("");
        for (std::size_t i = 1; i <= query.size(); ++i)
            manager->matchActions(query.substr(0, i));
        benchmark::DoNotOptimize(manager->bestMatch.get().has_value());
    }
    state.counters["keys"] = double(query.size() + 1); // time per key: the time over this
}

void BM_naive_search(benchmark::State& state) {
    const auto actions = titles(int(state.range(0)));
    const std::vector<std::string> words = {"the", "cheap"};
    for (auto _ : state) {
        std::vector<const SavedAction*> matched;
        for (const auto& action : actions) {
            bool all = true;
            for (const auto& word : words)
                all = all && std::search(action.title.begin(), action.title.end(), word.begin(),
                                         word.end()) != action.title.end();
            if (all)
                matched.push_back(&action);
        }
        benchmark::DoNotOptimize(matched.size());
    }
}

} // namespace

BENCHMARK(BM_matchActions_restart)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_matchActions_typing)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_naive_search)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
