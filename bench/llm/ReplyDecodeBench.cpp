// Reading replies through the typed decoding layer beside plain nlohmann parsing of the same bytes.
//
// Chat reply: one 10 MiB chat-completion body (2,000 choices, each a 5 KiB assistant text with
// escapes and non-ASCII letters). BM_Decode_ChatReply_Typed runs decode::parseReply (UTF-8 check,
// bounded nesting) and chatResultFromJson into records; BM_Decode_ChatReply_Plain runs json::parse.
//
// Stream: 50 MiB of chat-completion chunks ("data: {...}\n\n", about 200 bytes each) fed in 1,400-byte
// pieces. BM_Decode_Stream_Typed runs SseParser, then parseReply and chatStreamResultFromJson for each
// event; BM_Decode_Stream_Plain finds the lines of the whole stream with memchr and runs json::parse on
// each "data: " line in place, the least any reader of a stream must do.
#include "bench/llm/ChunkStream.h"
#include "llm/decode/ReplyJson.h"
#include "llm/openai/ChatTypes.h"
#include "llm/openai/SseParser.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

const std::string& chatReplyBody() {
    static const std::string body = [] {
        std::string text;
        const char* words[] = {"The ",   "quick ", "br\u00f8wn ", "fox ",      "\"jumps\" ",
                               "over\n", "the ",   "lazy ",       "d\u00f6g. "};
        for (int i = 0; text.size() < 5 * 1024; ++i)
            text += words[i % 9];
        json choices = json::array();
        for (int i = 0; i < 2000; ++i)
            choices.push_back({{"index", i},
                               {"message", {{"role", "assistant"}, {"content", text}}},
                               {"finish_reason", "stop"}});
        json reply = {{"id", "chatcmpl-42"},
                      {"object", "chat.completion"},
                      {"created", 1717000000},
                      {"model", "llama3-70b-8192"},
                      {"choices", choices},
                      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 20}, {"total_tokens", 30}}}};
        return reply.dump();
    }();
    return body;
}

const std::string& streamBody() {
    static const std::string stream = kv::bench::chunkStream(50u * 1024 * 1024, "br\u00f8wn ");
    return stream;
}

constexpr std::size_t decodePieceSize = 1400;

void BM_Decode_ChatReply_Typed(benchmark::State& state) {
    const std::string& body = chatReplyBody();
    for (auto _ : state) {
        auto value = kv::llm::decode::parseReply(body);
        auto result = kv::llm::openai::chatResultFromJson(*value);
        if (!result || result->choices.size() != 2000)
            state.SkipWithError("the reply did not decode");
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_Decode_ChatReply_Plain(benchmark::State& state) {
    const std::string& body = chatReplyBody();
    for (auto _ : state) {
        json value = json::parse(body);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_Decode_Stream_Typed(benchmark::State& state) {
    const std::string& stream = streamBody();
    std::vector<kv::llm::openai::SseEvent> events;
    std::size_t pieces = 0;
    for (auto _ : state) {
        kv::llm::openai::SseParser parser;
        auto decodeAll = [&] {
            for (const auto& event : events) {
                if (event.data == "[DONE]")
                    continue;
                auto value = kv::llm::decode::parseReply(event.data);
                auto chunk = kv::llm::openai::chatStreamResultFromJson(*value);
                pieces += chunk ? chunk->choices.size() : 0;
            }
            events.clear();
        };
        for (std::size_t at = 0; at < stream.size(); at += decodePieceSize) {
            parser.feed(std::string_view(stream).substr(at, decodePieceSize), events);
            decodeAll();
        }
        parser.finish(events);
        decodeAll();
        benchmark::DoNotOptimize(pieces);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_Decode_Stream_Plain(benchmark::State& state) {
    const std::string& stream = streamBody();
    std::size_t values = 0;
    for (auto _ : state) {
        const char* p = stream.data();
        const char* end = p + stream.size();
        while (p < end) {
            const char* lineEnd =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!lineEnd)
                lineEnd = end;
            const std::string_view line(p, static_cast<std::size_t>(lineEnd - p));
            if (line.starts_with("data: {")) {
                json value = json::parse(line.substr(6));
                values += value.size();
            }
            p = lineEnd + 1;
        }
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

BENCHMARK(BM_Decode_ChatReply_Typed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_ChatReply_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Stream_Typed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Stream_Plain)->Unit(benchmark::kMillisecond);

} // namespace
