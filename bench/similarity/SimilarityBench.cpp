// Tokenize and rank 10,000 element descriptions against one query with BoWPairedJaccard (and the
// camel-case and plain-Jaccard matchers beside it). The descriptions are generated with a fixed seed:
// mostly ASCII role-and-label texts as the accessibility tree gives them, some with punctuation,
// accented letters, no-break spaces and line breaks.
//
//   bench_similarity [benchmark flags]          the timings
//   bench_similarity --dump FILE                writes the descriptions and the query as JSON
//   bench_similarity --tokens FILE              reads such a file, prints each description's tokens
//                                               (one JSON array per line), for run.sh to compare

#include "agent/Utilities/BoWPairedJaccard.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

namespace {

using kv::agent::BoTPairedJaccard;
using kv::agent::BoWJaccard;
using kv::agent::BoWPairedJaccard;

constexpr std::size_t kDescriptions = 10000;
const std::string kQuery = "Save the document";

std::vector<std::string> descriptions() {
    static const char* roles[] = {"button",    "link", "text field", "menu item",
                                  "check box", "tab",  "cell",       "heading"};
    static const char* words[] = {"Save",   "Open",      "document", "file",  "settings", "Print", "close",
                                  "window", "Übersicht", "résumé",   "naïve", "Export",   "PDF",   "next",
                                  "page",   "search",    "results",  "user",  "profile",  "$5.00", "a+b"};
    static const char* joins[] = {" ", " ", " ", ", ", " - ", ": ", "\u00a0", "\n", " (", ") ", "/", "\t"};
    std::mt19937 random(42);
    std::vector<std::string> out;
    out.reserve(kDescriptions);
    for (std::size_t i = 0; i < kDescriptions; ++i) {
        std::string text = roles[random() % std::size(roles)];
        const std::size_t count = 1 + random() % 6;
        for (std::size_t w = 0; w < count; ++w) {
            text += joins[random() % std::size(joins)];
            text += words[random() % std::size(words)];
        }
        out.push_back(std::move(text));
    }
    return out;
}

void BM_TokenizeAndRank_BoWPairedJaccard(benchmark::State& state) {
    const auto candidates = descriptions();
    for (auto _ : state)
        benchmark::DoNotOptimize(BoWPairedJaccard::rank(candidates, kQuery, 10));
    state.counters["descriptions"] = double(candidates.size());
}
BENCHMARK(BM_TokenizeAndRank_BoWPairedJaccard)->Unit(benchmark::kMillisecond);

void BM_Tokenize_BoWPairedJaccard(benchmark::State& state) {
    const auto candidates = descriptions();
    for (auto _ : state)
        for (const auto& text : candidates)
            benchmark::DoNotOptimize(BoWPairedJaccard::tokenize(text));
}
BENCHMARK(BM_Tokenize_BoWPairedJaccard)->Unit(benchmark::kMillisecond);

void BM_TokenizeAndRank_BoTPairedJaccard(benchmark::State& state) {
    const auto candidates = descriptions();
    for (auto _ : state)
        benchmark::DoNotOptimize(BoTPairedJaccard::rank(candidates, kQuery, 10));
}
BENCHMARK(BM_TokenizeAndRank_BoTPairedJaccard)->Unit(benchmark::kMillisecond);

void BM_TokenizeAndRank_BoWJaccard(benchmark::State& state) {
    const auto candidates = descriptions();
    for (auto _ : state)
        benchmark::DoNotOptimize(BoWJaccard::rank(candidates, kQuery, 10));
}
BENCHMARK(BM_TokenizeAndRank_BoWJaccard)->Unit(benchmark::kMillisecond);

int dump(const char* path) {
    std::ofstream(path) << nlohmann::json{{"query", kQuery}, {"descriptions", descriptions()}}.dump();
    return 0;
}

int tokens(const char* path) {
    std::ifstream in(path);
    const auto input = nlohmann::json::parse(in);
    for (const auto& text : input["descriptions"])
        std::cout << nlohmann::json(BoWPairedJaccard::tokenize(text.get<std::string>())).dump() << '\n';
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0)
        return dump(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--tokens") == 0)
        return tokens(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
