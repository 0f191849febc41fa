// The most-similar lookup of the knowledge folder over 1,000 stored tasks with 1,536-dimension
// vectors: read and decode the vector file, rank every task, write the file back. Beside it,
// python3's json.load plus json.dump of the same file, timed inside the interpreter in the same run.

#include "agent/Experimental/KnowledgeBase.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

namespace {

using namespace kv::agent;
namespace fs = std::filesystem;

constexpr int entries = 1000;
constexpr int dimension = 1536;

struct Folder {
    fs::path root = fs::temp_directory_path() / ("kv-bench-knowledge-" + std::to_string(::getpid()));
    Folder() {
        fs::create_directories(root);
        std::mt19937 random(7);
        std::normal_distribution<float> normal;
        nlohmann::json tasks = nlohmann::json::object();
        nlohmann::json vectors = nlohmann::json::object();
        for (int i = 0; i < entries; ++i) {
            const std::string key = "How to do task " + std::to_string(i);
            tasks[key] = "Reflection on task " + std::to_string(i);
            std::vector<float> v(dimension);
            for (float& x : v)
                x = normal(random);
            vectors[key] = v;
        }
        std::vector<float> query(dimension, 0.01f);
        vectors["How to do the new task"] = query;
        std::ofstream(root / knowledgeFiles::lifelong) << tasks.dump(4);
        std::ofstream(root / knowledgeFiles::embeddings) << vectors.dump(4);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folder& folder() {
    static Folder made;
    return made;
}

void BM_MostSimilarLookup(benchmark::State& state) {
    KnowledgeBase knowledge(folder().root, [](std::string_view) {});
    const EmbedFunction unused = [](const std::string&) -> std::expected<std::vector<float>, std::string> {
        return std::unexpected("every vector is stored");
    };
    for (auto _ : state)
        benchmark::DoNotOptimize(
            knowledge.mostSimilar(knowledgeFiles::lifelong, "How to do the new task", unused, {}));
}
BENCHMARK(BM_MostSimilarLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// python3 -c: json.load and json.dump of the same vector file, 5 times; prints the median in ms.
void BM_PythonJsonLoadDump(benchmark::State& state) {
    const fs::path file = folder().root / knowledgeFiles::embeddings;
    const std::string command =
        "python3 -c \"import json,time,statistics,sys\nt=[]\nfor _ in range(5):\n s=time.perf_counter()\n "
        "d=json.load(open(sys.argv[1]))\n json.dump(d,open(sys.argv[1]+'.py','w'),indent=4)\n "
        "t.append(time.perf_counter()-s)\nprint(statistics.median(t)*1000)\" '" +
        file.string() + "'";
    for (auto _ : state) {
        FILE* pipe = ::popen(command.c_str(), "r");
        double ms = 0;
        if (!pipe || std::fscanf(pipe, "%lf", &ms) != 1)
            state.SkipWithError("python3 did not run");
        if (pipe)
            ::pclose(pipe);
        state.counters["python_median_ms"] = ms;
    }
}
BENCHMARK(BM_PythonJsonLoadDump)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
