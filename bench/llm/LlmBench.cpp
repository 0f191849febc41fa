// Local generation and server-sent-event parsing.
//
// Generation: the tiny "loop" model (tests/tools/gguf; 64-wide, one layer, always answers 'a') from the
// prompt "go:" until the 1,024-token length limit, about 1,020 generated tokens per completion, with 1
// and 2 threads. BM_Generate_LlamaContext runs our LlamaContext (startCompletion + nextPiece until
// finished + clearState); BM_Generate_RawLlama runs the same loop written directly on the llama.cpp C
// API with the same settings (context 2,048, batch 2,048, sampler temp 0.4 -> dist seed 1234, the
// piece text of every token kept). The tiny model makes each decode cheap, so any cost of the wrapper
// shows up clearly in tokens per second.
//
// SSE: a 4 MiB stream of chat-completion chunks ("data: {...}\n\n", about 180 bytes each), fed in
// 1,400-byte pieces as the network would hand them over. BM_Sse_Parser runs SseParser; BM_Sse_PlainScan
// copies the same pieces into a buffer and counts line ends (memcpy + memchr), the least any parser
// must do.
#include "bench/llm/ChunkStream.h"
#include "llm/LlamaContext.h"
#include "llm/Log.h"
#include "llm/openai/SseParser.h"

#include <benchmark/benchmark.h>
#include <llama.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using kv::llm::ContextKind;
using kv::llm::LlamaContext;
using kv::llm::LlamaOptions;

const std::string prompt = "go:";
constexpr int nLen = 1024;
constexpr int nCtx = 2048;
constexpr int batchCapacity = 2048;

std::string loopModel() {
    return (std::filesystem::path(KV_TINY_GGUF_DIR) / "tiny-loop.gguf").string();
}

void BM_Generate_LlamaContext(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    auto context = LlamaContext::createContext(loopModel(), ContextKind::chat, LlamaOptions{threads});
    if (!context) {
        state.SkipWithError(context.error().description().c_str());
        return;
    }
    int64_t tokens = 0;
    std::string text;
    for (auto _ : state) {
        text.clear();
        if (!(*context)->startCompletion(prompt)) {
            state.SkipWithError("startCompletion failed");
            return;
        }
        while (true) {
            kv::llm::LlamaPiece piece = (*context)->nextPiece();
            text += piece.text;
            if (piece.finished)
                break;
            ++tokens;
        }
        (*context)->clearState();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens) / state.iterations());
    state.counters["tok/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    state.counters["ns/tok"] = benchmark::Counter(static_cast<double>(tokens) * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same completion written directly on the C API.
struct RawLlama {
    llama_model* model = nullptr;
    llama_context* context = nullptr;
    llama_sampler* sampler = nullptr;
    llama_batch batch{};
    const llama_vocab* vocab = nullptr;

    explicit RawLlama(int threads) {
        model = llama_model_load_from_file(loopModel().c_str(), llama_model_default_params());
        if (!model)
            return;
        llama_context_params params = llama_context_default_params();
        params.n_ctx = nCtx;
        params.n_threads = threads;
        params.n_threads_batch = threads;
        context = llama_init_from_model(model, params);
        vocab = llama_model_get_vocab(model);
        sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(sampler, llama_sampler_init_temp(0.4f));
        llama_sampler_chain_add(sampler, llama_sampler_init_dist(1234));
        batch = llama_batch_init(batchCapacity, 0, 1);
    }
    ~RawLlama() {
        if (sampler)
            llama_sampler_free(sampler);
        if (model)
            llama_batch_free(batch);
        if (context)
            llama_free(context);
        if (model)
            llama_model_free(model);
    }
    bool ok() const { return model && context; }

    void add(llama_token token, int position, bool logits) {
        const int i = batch.n_tokens;
        batch.token[i] = token;
        batch.pos[i] = position;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        batch.logits[i] = logits;
        batch.n_tokens += 1;
    }

    // Returns the number of generated tokens; text receives their pieces.
    int64_t complete(std::string& text) {
        std::vector<llama_token> tokens(prompt.size() + 2);
        const int n = llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), tokens.data(),
                                     static_cast<int32_t>(tokens.size()), true, false);
        batch.n_tokens = 0;
        for (int i = 0; i < n; ++i)
            add(tokens[i], i, i == n - 1);
        if (llama_decode(context, batch) != 0)
            return -1;
        int64_t generated = 0;
        char piece[64];
        for (int cur = batch.n_tokens; cur < nLen; ++cur) {
            const llama_token token = llama_sampler_sample(sampler, context, batch.n_tokens - 1);
            llama_sampler_accept(sampler, token);
            if (llama_vocab_is_eog(vocab, token))
                break;
            const int length = llama_token_to_piece(vocab, token, piece, sizeof piece, 0, false);
            if (length > 0)
                text.append(piece, static_cast<std::size_t>(length));
            batch.n_tokens = 0;
            add(token, cur, true);
            ++generated;
            if (llama_decode(context, batch) != 0)
                break;
        }
        llama_memory_clear(llama_get_memory(context), true);
        return generated;
    }
};

void BM_Generate_RawLlama(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    // Our context loads the CPU back ends once per process; the raw loop uses the same ones.
    (void)LlamaContext::createContext(loopModel(), ContextKind::chat, LlamaOptions{1});
    RawLlama raw(threads);
    if (!raw.ok()) {
        state.SkipWithError("could not load the model");
        return;
    }
    int64_t tokens = 0;
    std::string text;
    for (auto _ : state) {
        text.clear();
        const int64_t generated = raw.complete(text);
        if (generated < 0) {
            state.SkipWithError("llama_decode failed");
            return;
        }
        tokens += generated;
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens) / state.iterations());
    state.counters["tok/s"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
    state.counters["ns/tok"] = benchmark::Counter(static_cast<double>(tokens) * 1e-9,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Generate_LlamaContext)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Generate_RawLlama)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

const std::string& sseStream() {
    static const std::string stream = kv::bench::chunkStream(4u * 1024 * 1024);
    return stream;
}

constexpr std::size_t pieceSize = 1400;

void BM_Sse_Parser(benchmark::State& state) {
    const std::string& stream = sseStream();
    std::vector<kv::llm::openai::SseEvent> events;
    std::size_t count = 0;
    for (auto _ : state) {
        kv::llm::openai::SseParser parser;
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            parser.feed(std::string_view(stream).substr(at, pieceSize), events);
            count += events.size();
            events.clear();
        }
        parser.finish(events);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["events"] = benchmark::Counter(static_cast<double>(count) / state.iterations());
}

void BM_Sse_PlainScan(benchmark::State& state) {
    const std::string& stream = sseStream();
    std::vector<char> buffer(pieceSize);
    std::size_t lines = 0;
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += pieceSize) {
            const std::size_t n = std::min(pieceSize, stream.size() - at);
            std::memcpy(buffer.data(), stream.data() + at, n);
            const char* p = buffer.data();
            const char* end = p + n;
            while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
                ++lines;
                ++p;
            }
        }
        benchmark::DoNotOptimize(lines);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_Sse_Parser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sse_PlainScan)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The wrapper's own lines (one per completion) would otherwise go to standard output.
    const kv::llm::ScopedLogSink quiet([](kv::llm::LogChannel, std::string_view) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
