// Inputs: two screenshots (noise, sized so that each captioned JPEG comes just under the
// 5,000,000-character limit), and a 1,000-node tree text with quotes, accents and emoji. Timed:
// building the body from the parts and writing its text with jsonBodyText; the second benchmark
// writes it with the library's own dump (invalid UTF-8 replaced) for comparison. The copy of the
// inputs into the parts is not timed: the verifier moves them in. The peak counter is the growth of the
// resident high-water mark during one build and dump, as a multiple of the body's size.
// KV_BENCH_BODY_OUT=<file> writes the body once, for the side-by-side run.

#include "app/agents/verifier/Critic.h"
#include "app/services/images/CaptionedImage.h"
#include "app/services/images/ImageCompression.h"
#include "app/services/server/JsonBodyText.h"
#include "platform/core/Base64.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <sstream>
#include <string>

// Live and peak bytes allocated through operator new, for the memory figure: deterministic, unlike
// the resident set, which depends on what the allocator kept from earlier rounds.
namespace {
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};
} // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    const auto live = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    auto peak = peakBytes.load();
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p) {
        liveBytes.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using kv::app::VerifierBodyParts;

kv::platform::Image noise(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> rgba(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const auto v = random();
        rgba[i] = uint8_t(v);
        rgba[i + 1] = uint8_t(v >> 8);
        rgba[i + 2] = uint8_t(v >> 16);
        rgba[i + 3] = 255;
    }
    return kv::platform::Image::fromRgba(width, height, std::move(rgba));
}

// The largest captioned noise picture whose best-quality JPEG stays within the limit.
std::string screenshot(const char* caption, unsigned seed) {
    for (int width = 1600; width > 200; width -= 40) {
        const auto labelled = kv::app::addCaptionToImage(noise(width, width * 3 / 4, seed), caption,
                                                         "Sans 32", {0, 0, 0, 255}, {255, 255, 255, 255}, 8);
        const auto jpeg = kv::app::jpegRepresentation(labelled, 1.0);
        if (jpeg && (jpeg->size() + 2) / 3 * 4 <= std::size_t(kv::app::Critic::imageMaxLength))
            return kv::platform::base64Encode(*jpeg);
    }
    return {};
}

std::string tree() {
    std::string out;
    for (int i = 0; i < 1000; ++i)
        out += std::string(std::size_t(i % 12) * 2, ' ') + "[" + std::to_string(i) +
               "] button \"Caf\xC3\xA9 \xF0\x9F\x91\x8D \\\"quoted\\\" item " + std::to_string(i) + "\"\n";
    return out;
}

const VerifierBodyParts& inputs() {
    static const VerifierBodyParts parts = [] {
        VerifierBodyParts p;
        p.actionHistory = "open(\"http://127.0.0.1/pages/go.html\")\nclick(\"Go\")";
        p.tree = tree();
        p.url = "http://127.0.0.1/pages/go.html";
        p.returnValue = {{"n", 42}};
        p.focusedElementXML = "<button>Go</button>";
        p.images = {screenshot("Previous state", 1), screenshot("Current state", 2)};
        p.query = "Click Go and tell me the number";
        p.returnType = "number";
        p.plannerCode = "click(\"Go\");\nconsole.log(pageContent())";
        p.purpose = kv::app::VerificationType::verify_system1_task;
        p.agentChatMessages = "user: Click Go and tell me the number";
        p.monologue = "Clicking Go.";
        return p;
    }();
    return parts;
}

enum class Writer { bodyText, libraryDump };

std::string buildAndWrite(VerifierBodyParts parts, Writer writer) {
    const auto body = kv::app::verifierBody(std::move(parts));
    if (writer == Writer::bodyText)
        return kv::app::jsonBodyText(body);
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void buildAndWriteBody(benchmark::State& state, Writer writer) {
    const auto& source = inputs();
    // One untimed round first, so that neither benchmark pays for the allocator's first large blocks.
    benchmark::DoNotOptimize(buildAndWrite(source, writer).size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VerifierBodyParts parts = source;
        state.ResumeTiming();
        const std::string body = buildAndWrite(std::move(parts), writer);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["body_MB"] = double(bytes) / 1e6;
    state.counters["image_chars"] = double(source.images[0].size() + source.images[1].size());

    // One more round for the memory figure, from parts already copied.
    VerifierBodyParts parts = source;
    const std::size_t before = liveBytes.load();
    peakBytes.store(before);
    const std::string body = buildAndWrite(std::move(parts), writer);
    state.counters["peak_growth_x_body"] = double(peakBytes.load() - before) / double(body.size());
    state.counters["capacity_x_body"] = double(body.capacity()) / double(body.size());

    if (const char* out = std::getenv("KV_BENCH_BODY_OUT"); out && writer == Writer::bodyText)
        std::ofstream(out, std::ios::binary) << body;
}

void BM_VerifierBody_BuildAndWrite(benchmark::State& state) {
    buildAndWriteBody(state, Writer::bodyText);
}
BENCHMARK(BM_VerifierBody_BuildAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifierBody_BuildAndLibraryDump(benchmark::State& state) {
    buildAndWriteBody(state, Writer::libraryDump);
}
BENCHMARK(BM_VerifierBody_BuildAndLibraryDump)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
