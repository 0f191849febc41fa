// Inputs: a 20 MB tree text (element lines with quotes, accents and emoji) in a body that also holds
// a 200 KB image text; a 50 MiB chunked reply of 80-byte lines from the loopback stub.

#include "app/services/server/BodyFitting.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/server/LineSplitter.h"
#include "tests/support/StubServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

using nlohmann::ordered_json;

const std::string& bigTree() {
    static const std::string tree = [] {
        std::string out;
        out.reserve(20'000'100);
        const std::string line =
            "<button name=\"Caf\xC3\xA9 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\" x=\"12\" y=\"34\"/>\n";
        while (out.size() < 20'000'000)
            out += line;
        return out;
    }();
    return tree;
}

// Static like the tree, so neither input is built while a search is timed. The image text needs no
// escaping and adds a fixed cost to the body.
const ordered_json& plannerBody() {
    static const ordered_json body = {{"goal", "orvane_system1_planner"},
                                      {"image", std::string(200'000, 'A')}};
    return body;
}

void BM_FitBody_PrefixSums(benchmark::State& state) {
    std::size_t length = 0;
    for (auto _ : state)
        length = kv::app::longestPrefixFittingBody(bigTree(), plannerBody(), "atree").size();
    state.counters["prefix_bytes"] = double(length);
}
BENCHMARK(BM_FitBody_PrefixSums)->Unit(benchmark::kMillisecond)->UseRealTime();

// Same search inputs as the benchmark above, so the two prefix_bytes figures should be equal and
// only the times differ.
void BM_FitBody_SerialiseEachStep(benchmark::State& state) {
    std::size_t length = 0;
    for (auto _ : state)
        length = kv::app::longestPrefixFittingBodyBySerialising(bigTree(), plannerBody(), "atree").size();
    state.counters["prefix_bytes"] = double(length);
}
// The count is fixed at two rounds instead of being left to the library's minimum running time.
BENCHMARK(BM_FitBody_SerialiseEachStep)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

constexpr int streamRepeats = 800;
constexpr std::size_t pieceBytes = 64 * 1024;

struct StreamStub {
    kv::test::StubServer stub;
    std::string piece;
    StreamStub() {
        const std::string line(79, 'x');
        // Only whole lines go in: 819 of them fit, 65,520 bytes, so a piece ends on a newline.
        // Sent 800 times, that makes 655,200 lines and 52,416,000 bytes, just under 50 MiB.
        while (piece.size() + 80 <= pieceBytes)
            piece += line + "\n";
        // The path must stay the same as the one url() builds, since the curl run posts there.
        stub.setScenario({{"routes",
                           {{{"method", "POST"},
                             {"path", "/Language-service-with-streaming/language_service_3"},
                             {"replies", {{{"chunks", {{{"data", piece}, {"repeat", streamRepeats}}}}}}}}}}});
    }
    // Counts the lines' bytes only, without the framing of chunked transfer.
    std::size_t totalBytes() const { return piece.size() * streamRepeats; }
    std::string url() const { return stub.url("/Language-service-with-streaming/language_service_3"); }
};

// One stub serves all the stream benchmarks. Each fetches it before its loop, so starting it is
// not timed.
StreamStub& streamStub() {
    static StreamStub stub;
    return stub;
}

void BM_StreamLines_Client(benchmark::State& state) {
    auto& stream = streamStub();
    kv::app::BackendContext context;
    // The origin points the client at the stub, and the reply limit of 128 MiB leaves room for the
    // whole stream.
    context.configuration = kv::llm::Configuration(kv::llm::fixedConfigurationSources(
        {{"app.cloudFunctions.origin", stream.stub.baseUrl()}, {"llm.reply.maxBodyBytes", "134217728"}},
        {{"app.cloudFunctions.token", "CFtoken012345678"}}));
    kv::app::KevoltaServer server(std::move(context));
    std::size_t lines = 0;
    for (auto _ : state) {
        // Reset each round, so the counter shows the lines of one reply and not a sum.
        lines = 0;
        auto result = server.streamLanguageService(server.languageServiceCFEnv(), "language_service_3",
                                                   ordered_json::object(), [&](std::string_view) {
                                                       ++lines;
                                                       return true;
                                                   });
        if (!result)
            state.SkipWithError(result.error().description.c_str());
    }
    // The library expects the total over all rounds and divides it by the time itself.
    state.SetBytesProcessed(int64_t(state.iterations() * stream.totalBytes()));
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_StreamLines_Client)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamLines_CurlWcL(benchmark::State& state) {
    auto& stream = streamStub();
    const std::string command = "curl -s -X POST --data '{}' '" + stream.url() + "' | wc -l";
    long lines = 0;
    for (auto _ : state) {
        // The deleter runs at the end of each round and waits for the shell, so starting and
        // ending the processes is part of the time.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        // wc prints its count only at the end of its input, so this read blocks until the whole
        // reply has gone through.
        if (!pipe || std::fscanf(pipe.get(), "%ld", &lines) != 1)
            state.SkipWithError("curl | wc -l failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * stream.totalBytes()));
    state.counters["lines"] = double(lines);
}
// The work happens in child processes, which this process's own CPU time would miss; hence real
// time.
BENCHMARK(BM_StreamLines_CurlWcL)->Unit(benchmark::kMillisecond)->UseRealTime();

// The splitting alone, on the same bytes without a network. As every piece ends on a newline, no
// line here runs across two pieces.
void BM_SplitLines_InMemory(benchmark::State& state) {
    const auto& stream = streamStub();
    std::size_t lines = 0;
    for (auto _ : state) {
        lines = 0;
        kv::app::LineSplitter splitter([&](std::string_view) {
            ++lines;
            return true;
        });
        for (int i = 0; i < streamRepeats; ++i)
            splitter.feed(stream.piece);
        splitter.finish();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * stream.totalBytes()));
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_SplitLines_InMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Both forms must give the same prefix before either is timed.
    const auto fast = kv::app::longestPrefixFittingBody(bigTree(), plannerBody(), "atree");
    // This also fills the static inputs, and it runs before the arguments are parsed, so even a
    // filtered run pays for both searches once.
    const auto plain = kv::app::longestPrefixFittingBodyBySerialising(bigTree(), plannerBody(), "atree");
    if (fast != plain) {
        std::cerr << "the two searches differ: " << fast.size() << " and " << plain.size() << " bytes\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
