// Screenshot PNG for the model at the declared display and at the smaller canvas, and the thinned
// request conversation written as text. KV_BENCH_IMAGE_OUT=path writes the source picture as PPM
// for the side-by-side run.

#include "agent/Server/AnthropicConversation.h"
#include "app/agents/system2/AnthropicTools.h"
#include "app/services/images/ImageProcessing.h"
#include "platform/core/Base64.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace {

using nlohmann::json;

// A 1600 x 1000 page-like picture: bands of colour with fine detail, so PNG has work to do.
const kv::platform::Image& sourcePicture() {
    // The picture is drawn on the first call and kept, so every benchmark here works on the same
    // pixels and the PPM is written at most once in a run.
    static const kv::platform::Image image = [] {
        kv::platform::Image picture(1600, 1000, {255, 255, 255, 255});
        auto bytes = picture.mutableBytes();
        for (int y = 0; y < 1000; ++y)
            for (int x = 0; x < 1600; ++x) {
                // Rows are packed with four bytes a pixel: x = 2, y = 1 lands at (1600 + 2) * 4 =
                // 6408. Only three bytes are set below, so alpha keeps the fill's 255.
                uint8_t* p = &bytes[(size_t(y) * 1600 + x) * 4];
                // Detail falls in one band of 18 rows out of three (rows 18 to 35, then 72 to 89).
                // As 7 and 11 share no factor, 4 of any 11 neighbouring pixels in such a row are
                // dark: at y = 18, x = 2 gives 68 % 11 = 2 and is dark, x = 1 gives 6 and is not.
                const bool text = (y / 18) % 3 == 1 && ((x * 7 + y * 3) % 11) < 4;
                // The steps stay within a byte: red climbs from 230 to 250 down the page, green
                // falls from 235 to 205 across it.
                p[0] = text ? 20 : uint8_t(230 + (y / 200) * 5);
                p[1] = text ? 20 : uint8_t(235 - (x / 400) * 10);
                p[2] = text ? 30 : 245;
            }
        if (const char* out = std::getenv("KV_BENCH_IMAGE_OUT")) {
            std::ofstream file(out, std::ios::binary);
            file << "P6\n1600 1000\n255\n";
            // P6 holds no alpha, so three of every four bytes are written.
            for (size_t i = 0; i < bytes.size(); i += 4)
                file.write(reinterpret_cast<const char*>(&bytes[i]), 3);
        }
        return picture;
    }();
    return image;
}

void BM_ScreenshotPNG_1024x768(benchmark::State& state) {
    // Fetched before the loop, which keeps the drawing out of the timing.
    const auto& image = sourcePicture();
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::app::screenshotPNGData(image));
}
BENCHMARK(BM_ScreenshotPNG_1024x768)->Unit(benchmark::kMillisecond);

void BM_ScreenshotPNG_512x384(benchmark::State& state) {
    const auto& image = sourcePicture();
    for (auto _ : state) {
        // The resize is timed together with the encoding.
        auto fitted = kv::app::ImageProcessing::resizeImageAspectFit(image, 512, 384);
        benchmark::DoNotOptimize(fitted.encodePng(kv::platform::PngCompression::fast));
    }
}
BENCHMARK(BM_ScreenshotPNG_512x384)->Unit(benchmark::kMillisecond);

// 14 steps, each a screenshot call answered with the model's PNG.
json conversation() {
    const auto png = kv::app::screenshotPNGData(sourcePicture());
    // Encoded once; each of the 14 results then carries its own copy of this text, and the list
    // ends up with 1 + 2 * 14 = 29 messages.
    const std::string data = kv::platform::base64Encode(*png);
    json messages = json::array({{{"role", "user"}, {"content", "press Go"}}});
    for (int step = 0; step < 14; ++step) {
        const std::string id = "toolu_" + std::to_string(step);
        // json::array is spelled out because bare braces holding only pairs that start with a
        // string would become an object. The id ties this call to the result pushed next.
        messages.push_back({{"role", "assistant"},
                            {"content", json::array({{{"type", "text"}, {"text", "Looking at the page."}},
                                                     {{"type", "tool_use"},
                                                      {"id", id},
                                                      {"name", "computer"},
                                                      {"input", {{"action", "screenshot"}}}}})}});
        messages.push_back({{"content", json::array({{{"type", "tool_result"},
                                                      {"tool_use_id", id},
                                                      {"is_error", false},
                                                      {"content", json::array({{{"type", "image"},
                                                                                {"source",
                                                                                 {{"type", "base64"},
                                                                                  {"media_type", "image/png"},
                                                                                  {"data", data}}}}})}}})},
                            {"role", "user"}});
    }
    return messages;
}

void BM_ThinAndWrite_14Screenshots(benchmark::State& state) {
    const json messages = conversation();
    std::string text;
    for (auto _ : state) {
        // The string lives outside the loop, so later rounds can reuse its buffer, and request_KB
        // reports a single request.
        text.clear();
        kv::agent::writeThinnedForRequest(messages, text);
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["request_KB"] = double(text.size()) / 1024;
}
BENCHMARK(BM_ThinAndWrite_14Screenshots)->Unit(benchmark::kMillisecond);

// The same through a thinned copy and the library's dump, for comparison.
void BM_ThinCopyAndDump_14Screenshots(benchmark::State& state) {
    const json messages = conversation();
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::agent::thinnedForRequest(messages).dump());
}
BENCHMARK(BM_ThinCopyAndDump_14Screenshots)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
