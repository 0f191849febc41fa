// kv-backend as a user runs it, on a fresh data folder, under CLIENTS clients at once for SECONDS
// seconds (KV_BENCH_CLIENTS, KV_BENCH_SECONDS; 200 and 60 unless set). Each client asks as the browser's
// client does (the bearer token; a busy reply asked again after 100, 200, 400 and 800 ms, or as many
// times as KV_BENCH_RETRIES says: 0 for a client that takes the first busy reply), one request
// after the other, alternating the health check and a trajectory read (a database look-up that finds
// nothing, 404). A request is answered when it gets any status but 503; its time counts from the first
// try to the answer. Counters: requests, answered_pct, p50/p95/p99/max in ms, and the machine's load
// average at the start and the end (the machine may be shared).

#include "llm/net/HttpClient.h"
#include "tests/support/BackendProgram.h"
#include "tests/support/TempDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// kv-backend as a child on a fresh folder, ended with SIGTERM.
class Backend {
public:
    Backend() : running_(dir_ / "data") {}
    ~Backend() { running_.backend.terminate(); }
    const std::string& baseURL() const { return running_.baseURL; }
    const std::string& token() const { return running_.token; }

private:
    kv::test::TempDir dir_;
    kv::test::RunningBackend running_;
};

struct Tally {
    std::mutex mutex;
    std::vector<double> answeredMs;
    std::size_t requests = 0;
};

void runClient(const Backend& backend, int retries, Clock::time_point end, Tally& tally) {
    std::vector<double> answered;
    std::size_t requests = 0;
    for (std::size_t i = 0; Clock::now() < end; ++i) {
        kv::llm::net::HttpRequest request;
        if (i % 2 == 0) {
            request.method = "GET";
            request.url = backend.baseURL() + "/v1/health";
        } else {
            request.url = backend.baseURL() + "/staging/get_system2_trajectory";
            request.body = R"({"doc_id":"none"})";
            request.headers.emplace_back("Content-Type", "application/json");
        }
        request.headers.emplace_back("Authorization", "Bearer " + backend.token());
        request.busyRetry = {.attempts = retries, .firstDelay = std::chrono::milliseconds(100)};
        const auto start = Clock::now();
        const auto reply = kv::llm::net::performHttp(request);
        ++requests;
        if (reply && reply->status != 503)
            answered.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::lock_guard lock(tally.mutex);
    tally.requests += requests;
    tally.answeredMs.insert(tally.answeredMs.end(), answered.begin(), answered.end());
}

double percentile(std::vector<double>& sorted, double share) {
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, std::size_t(share * double(sorted.size())))];
}

void BM_KvBackend_ManyClients(benchmark::State& state) {
    const int clients = setting("KV_BENCH_CLIENTS", 200);
    const int seconds = setting("KV_BENCH_SECONDS", 60);
    const int retries = setting("KV_BENCH_RETRIES", 4);
    Backend backend;
    Tally tally;
    double loadBefore = 0;
    double loadAfter = 0;
    for (auto _ : state) {
        loadBefore = loadAverage();
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < clients; ++i)
            threads.emplace_back([&] { runClient(backend, retries, end, tally); });
        for (auto& thread : threads)
            thread.join();
        loadAfter = loadAverage();
    }
    std::sort(tally.answeredMs.begin(), tally.answeredMs.end());
    state.counters["clients"] = clients;
    state.counters["seconds"] = seconds;
    state.counters["retries"] = retries;
    state.counters["requests"] = double(tally.requests);
    state.counters["answered_pct"] =
        tally.requests ? 100.0 * double(tally.answeredMs.size()) / double(tally.requests) : 0;
    state.counters["p50_ms"] = percentile(tally.answeredMs, 0.50);
    state.counters["p95_ms"] = percentile(tally.answeredMs, 0.95);
    state.counters["p99_ms"] = percentile(tally.answeredMs, 0.99);
    state.counters["max_ms"] = tally.answeredMs.empty() ? 0 : tally.answeredMs.back();
    state.counters["load_before"] = loadBefore;
    state.counters["load_after"] = loadAfter;
}
BENCHMARK(BM_KvBackend_ManyClients)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
