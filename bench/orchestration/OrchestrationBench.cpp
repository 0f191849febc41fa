// NearestIndex (exact) beside hnswlib and a plain loop: build time, time per query and recall@5
// against an exact double-precision answer, at 384 dimensions for n = 400, 2,000 and 10,000.
// relevantChunks over 100 KB and 1 MB of text beside the raw loop that embeds the same chunks with the same
// model (sentences per second). The model is the one KV_BENCH_EMBED_MODEL names, else the tiny
// test model.

#include "agent/Orchestration/GgufSentenceEmbedding.h"
#include "agent/Orchestration/NearestIndex.h"
#include "agent/Orchestration/RAG.h"
#include "agent/Orchestration/SplitText.h"
#include "llm/LlamaContext.h"
#include "llm/Log.h"

#ifdef KV_HAVE_HNSWLIB
#include <hnswlib/hnswlib.h>
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <random>
#include <set>

namespace {

using namespace kv::agent;
// Length of each vector made here, of the space given to both indexes, and of the distance loops,
// which read this many elements without checking a vector's size.
constexpr std::size_t dimension = 384;
// The partial sorts go up to begin() + k, so n must be at least 5; the smallest n registered below
// is 400.
constexpr std::size_t k = 5;
constexpr std::size_t queryCount = 50;

// truth[q] belongs to queries[q], and its ids are positions in items, so each index under test
// must number its items by the same positions.
struct Data {
    std::vector<std::vector<float>> items;
    std::vector<std::vector<float>> queries;
    std::vector<std::vector<int>> truth; // exact k nearest per query
};

// Dividing a vector of independent normal draws by its length gives a direction with no preferred
// axis. The squared length is summed in double, so 384 small terms lose little to rounding.
std::vector<float> unit(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> v(dimension);
    double norm = 0;
    for (auto& x : v) {
        x = normal(random);
        norm += double(x) * x;
    }
    for (auto& x : v)
        x = float(x / std::sqrt(norm));
    return v;
}

// Builds the data for one n on first use and keeps it for the process. The benchmarks with the
// same n therefore share items, queries and truth, and the costly exact search is not repeated
// when the library calls a benchmark again. The returned reference stays valid because a std::map
// does not move its entries when others are added.
const Data& data(std::size_t n) {
    static std::map<std::size_t, Data> cache;
    auto [it, inserted] = cache.try_emplace(n);
    if (!inserted)
        return it->second;
    Data& d = it->second;
    // Seeded by n, so a given size gets the same items and queries in each run of the same build.
    std::mt19937 random{static_cast<unsigned>(n)};
    for (std::size_t i = 0; i < n; ++i)
        d.items.push_back(unit(random));
    for (std::size_t q = 0; q < queryCount; ++q) {
        // Queries near an item, as real example queries are near their examples.
        auto query = d.items[random() % n];
        // Noise of 0.02 in each of 384 components has a length of about 0.02 * sqrt(384) = 0.39,
        // beside an item of length 1. The query is not scaled back to length 1, which squared
        // distances do not need.
        for (auto& x : query)
            x += std::normal_distribution<float>(0, 0.02f)(random);
        d.queries.push_back(query);
        // The distance comes first in the pair, so sorting goes by distance and then, on a tie, by
        // the lower id.
        std::vector<std::pair<double, int>> scored;
        for (std::size_t i = 0; i < n; ++i) {
            double sum = 0;
            for (std::size_t j = 0; j < dimension; ++j) {
                const double diff = double(d.items[i][j]) - query[j];
                sum += diff * diff;
            }
            scored.emplace_back(sum, int(i));
        }
        std::partial_sort(scored.begin(), scored.begin() + k, scored.end());
        std::vector<int> ids;
        for (std::size_t i = 0; i < k; ++i)
            ids.push_back(scored[i].second);
        d.truth.push_back(ids);
    }
    return d;
}

// Share of the true neighbours that were found, whatever their order: 4 of 5 gives 0.8. It divides
// by the size of truth, which must not be empty, so a short result scores lower.
double recall(const std::vector<int>& found, const std::vector<int>& truth) {
    std::set<int> expected(truth.begin(), truth.end());
    int hits = 0;
    for (int id : found)
        hits += expected.count(id) ? 1 : 0;
    return double(hits) / double(truth.size());
}

// Runs one index through build, recall and timing. build must return something that can be
// dereferenced, and query takes that object and one vector and returns ids. Since data(n) is
// called before the clock starts, making the items and truth never counts as build time.
template <class Build, class Query> void measure(benchmark::State& state, Build build, Query query) {
    const Data& d = data(std::size_t(state.range(0)));
    const auto started = std::chrono::steady_clock::now();
    auto index = build(d);
    const double buildMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    double recallSum = 0;
    // Recall is averaged over the 50 queries before the timed loop, so the set lookups do not add
    // to the query time.
    for (std::size_t q = 0; q < queryCount; ++q)
        recallSum += recall(query(*index, d.queries[q]), d.truth[q]);
    std::size_t q = 0;
    // Goes round the queries, with 49 followed by 0, so the figure does not rest on one vector.
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(*index, d.queries[q]));
        q = (q + 1) % queryCount;
    }
    state.counters["build_ms"] = buildMs;
    state.counters["recall@5"] = recallSum / queryCount;
    // The rate divides the value by the measured seconds and the inversion turns it over, leaving
    // microseconds per query. With 2,000 iterations in 0.1 s: 0.002 / 0.1 = 0.02, inverted 50.
    state.counters["us_per_query"] = benchmark::Counter(
        double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NearestIndex(benchmark::State& state) {
    measure(
        state,
        [](const Data& d) {
            auto index = std::make_unique<NearestIndex>(dimension);
            // The id is the position in items, as in truth; other numbering would make recall
            // meaningless.
            for (std::size_t i = 0; i < d.items.size(); ++i)
                (void)index->add_item(int(i), d.items[i]);
            (void)index->build(1);
            return index;
        },
        [](const NearestIndex& index, const std::vector<float>& query) {
            std::vector<int> ids;
            std::vector<float> distances;
            (void)index.get_nns_by_vector(query, k, -1, &ids, &distances);
            return ids;
        });
}

// Points into the cached Data instead of copying it, so build_ms for the plain loop is little more
// than one allocation. The cache outlives it.
struct PlainItems {
    const std::vector<std::vector<float>>* items;
};

void BM_PlainLoop(benchmark::State& state) {
    measure(
        state, [](const Data& d) { return std::make_unique<PlainItems>(PlainItems{&d.items}); },
        [](const PlainItems& plain, const std::vector<float>& query) {
            std::vector<std::pair<float, int>> scored;
            scored.reserve(plain.items->size());
            for (std::size_t i = 0; i < plain.items->size(); ++i) {
                // Sums in float, unlike the truth, so near ties may rank differently. The square
                // root is left out because it would not change the order.
                float sum = 0;
                const auto& item = (*plain.items)[i];
                for (std::size_t j = 0; j < dimension; ++j) {
                    const float diff = item[j] - query[j];
                    sum += diff * diff;
                }
                scored.emplace_back(sum, int(i));
            }
            std::partial_sort(scored.begin(), scored.begin() + k, scored.end());
            std::vector<int> ids;
            for (std::size_t i = 0; i < k; ++i)
                ids.push_back(scored[i].second);
            return ids;
        });
}

#ifdef KV_HAVE_HNSWLIB
// The hnswlib index keeps pointers into the space it was built with. The space must therefore stay
// at one address and outlive the index, which the heap allocation below and the member order see
// to: index is destroyed first.
struct Hnsw {
    hnswlib::L2Space space{dimension};
    std::unique_ptr<hnswlib::HierarchicalNSW<float>> index;
};

void BM_Hnswlib(benchmark::State& state) {
    measure(
        state,
        [](const Data& d) {
            auto hnsw = std::make_unique<Hnsw>();
            // Capacity is fixed at the number of items; 16 is the links per node (M) and 200 the
            // candidate list while building (ef_construction).
            hnsw->index =
                std::make_unique<hnswlib::HierarchicalNSW<float>>(&hnsw->space, d.items.size(), 16, 200);
            for (std::size_t i = 0; i < d.items.size(); ++i)
                hnsw->index->addPoint(d.items[i].data(), i);
            // The candidate list while searching: a larger one raises recall and the time per
            // query. It should not be below k.
            hnsw->index->setEf(64);
            return hnsw;
        },
        [](const Hnsw& hnsw, const std::vector<float>& query) {
            // The result is a heap with the farthest item on top, so ids is filled from the back:
            // of five results the first popped goes to ids[4]. The loop counts i down to 1 and
            // uses i - 1, because an unsigned index cannot go below 0.
            auto found = hnsw.index->searchKnn(query.data(), k);
            std::vector<int> ids(found.size());
            for (std::size_t i = found.size(); i > 0; --i) {
                ids[i - 1] = int(found.top().second);
                found.pop();
            }
            return ids;
        });
}
BENCHMARK(BM_Hnswlib)->Arg(400)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_NearestIndex)->Arg(400)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Arg(400)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A variable that is set but empty counts as unset and gives the tiny model.
std::string modelPath() {
    if (const char* path = std::getenv("KV_BENCH_EMBED_MODEL"); path && *path)
        return path;
    return std::string(KV_TINY_GGUF_DIR) + "/tiny-embed.gguf";
}

// About kilobytes KB of lines of varied words.
std::string sampleText(std::size_t kilobytes) {
    return [kilobytes] {
        const char* words[] = {"revenue", "growth",   "market",  "report", "risk",     "supply",
                               "quarter", "customer", "product", "delay",  "forecast", "cost",
                               "team",    "plan",     "result",  "region"};
        std::mt19937 random{7};
        std::string out;
        // Adds whole lines until the size is reached, so the text overshoots by less than one line
        // of at most 99 bytes. The fixed seed gives the benchmarks the same text for the same
        // size.
        while (out.size() < kilobytes * 1024) {
            std::string line;
            while (line.size() < 90)
                line += std::string(words[random() % 16]) + " ";
            out += line + "\n";
        }
        return out;
    }();
}

void BM_RelevantChunks(benchmark::State& state) {
    kv::llm::ScopedLogSink quiet([](kv::llm::LogChannel, std::string_view) {});
    auto model = GgufSentenceEmbedding::load(modelPath());
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    // relevantChunks takes no model argument. This object is declared after the model, so it is
    // destroyed before it.
    ScopedEnglishEmbedding english(*model);
    const std::string text = sampleText(std::size_t(state.range(0)));
    // Split outside the timed loop, only to count the chunks. The rate below holds only while
    // relevantChunks cuts the text in the same way.
    const std::size_t chunks = splitText(text, 1000, 0).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(relevantChunks("forecast of supply delays", text, 3));
    state.counters["chunks"] = double(chunks);
    // The extra one is the query: 100 chunks in one pass of 2 s give 101 / 2 = 50.5 sentences per
    // second.
    state.counters["sentences_per_s"] =
        benchmark::Counter(double(chunks + 1) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same with the file's chunk vectors kept from a first call: only the query is embedded.
void BM_RelevantChunksKept(benchmark::State& state) {
    kv::llm::ScopedLogSink quiet([](kv::llm::LogChannel, std::string_view) {});
    auto model = GgufSentenceEmbedding::load(modelPath());
    if (!model) {
        state.SkipWithError(model.error().c_str());
        return;
    }
    ScopedEnglishEmbedding english(*model);
    const std::string text = sampleText(std::size_t(state.range(0)));
    ChunkVectorCache cache;
    const ChunkVectorSource source{cache, {"/bench/sample.txt", 1}};
    // Runs before the timed loop to fill the cache, and with another question, so that the timed
    // query has not been asked before.
    relevantChunks("first question", text, 3, source);
    for (auto _ : state)
        benchmark::DoNotOptimize(relevantChunks("forecast of supply delays", text, 3, source));
}

// Calls the model context directly, with no ranking, as the yardstick for BM_RelevantChunks. It
// embeds the chunks and then the query, so both count chunks + 1 sentences.
void BM_RawEmbeddingLoop(benchmark::State& state) {
    kv::llm::ScopedLogSink quiet([](kv::llm::LogChannel, std::string_view) {});
    auto context = kv::llm::LlamaContext::createContext(modelPath(), kv::llm::ContextKind::embeddings);
    if (!context) {
        state.SkipWithError(context.error().description().c_str());
        return;
    }
    const auto chunks = splitText(sampleText(std::size_t(state.range(0))), 1000, 0);
    for (auto _ : state) {
        for (const auto& chunk : chunks)
            benchmark::DoNotOptimize((*context)->embeddings(chunk, true));
        benchmark::DoNotOptimize((*context)->embeddings("forecast of supply delays", true));
    }
    state.counters["chunks"] = double(chunks.size());
    state.counters["sentences_per_s"] = benchmark::Counter(
        double(chunks.size() + 1) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// One pass already embeds the whole text, so the count is fixed and the library does not repeat
// passes to fill its minimum time.
BENCHMARK(BM_RelevantChunks)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RelevantChunksKept)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawEmbeddingLoop)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
