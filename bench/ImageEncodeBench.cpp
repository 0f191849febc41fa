// Capture-and-encode pipeline cost on a 1280x800 RGBA frame: full-size and half-size JPEG, each
// followed by base 64, and PNG for comparison. Input: a synthetic screen with text-like detail.

#include "platform/core/Base64.h"
#include "platform/core/Image.h"

#include <benchmark/benchmark.h>

namespace {
using kv::platform::Image;

Image syntheticScreen() {
    Image image(1280, 800, {245, 245, 245, 255});
    for (int y = 0; y < 800; y += 20)
        for (int x = 0; x < 1280; x += 7)
            image.fillRect(x, y + 4, 4, 10, {uint8_t(x % 255), 40, uint8_t(y % 255), 255});
    return image;
}

void BM_JpegBase64(benchmark::State& state) {
    Image screen = syntheticScreen();
    double quality = double(state.range(0)) / 100;
    for (auto _ : state) {
        auto encoded = screen.jpegBase64(quality);
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(BM_JpegBase64)->Arg(10)->Arg(80)->Unit(benchmark::kMillisecond);

void BM_HalfSizeJpegBase64(benchmark::State& state) {
    Image screen = syntheticScreen();
    for (auto _ : state) {
        auto encoded = screen.scaled(640, 400).jpegBase64(0.1);
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(BM_HalfSizeJpegBase64)->Unit(benchmark::kMillisecond);

void BM_PngBase64(benchmark::State& state) {
    Image screen = syntheticScreen();
    for (auto _ : state) {
        auto encoded = screen.pngBase64();
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(BM_PngBase64)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
