// Capture, text recognition and typing on the live X display (run under scripts/with-desktop), and
// what linking an accessibility call to its run's token adds to it.
//   bench_platform [benchmark flags]         runs the benchmarks; KV_BENCH_OCR_IMAGE names the PNG to read
//   bench_platform --ocr-text FILE [fast]    prints the recognised text of FILE, one line per line

#include "platform/accessibility/linux/LinkedCancellable.h"
#include "platform/input/TextTyper.h"
#include "platform/input/linux/X11InputSink.h"
#include "platform/ocr/linux/TesseractRecognizer.h"
#include "platform/screen/ChangeDetection.h"
#include "platform/screen/X11ScreenCapture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace kv::platform;

namespace {

std::optional<Image> loadPng(const char* path) {
    if (!path)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto image = Image::decode(bytes);
    if (!image)
        return std::nullopt;
    return *image;
}

// Full-screen capture, half-size JPEG at quality 0.1, base 64: what a step observation costs.
void captureJpegBase64(benchmark::State& state, CaptureMethod method) {
    auto capture = X11ScreenCapture::open(method);
    if (!capture) {
        state.SkipWithError("no display");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state) {
        auto image = capture->captureScreen();
        auto half = image->scaled(image->width() / 2, image->height() / 2);
        auto text = half.jpegBase64(0.1);
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["base64_bytes"] = double(bytes);
}
void BM_CaptureJpegBase64_Shm(benchmark::State& state) {
    captureJpegBase64(state, CaptureMethod::sharedMemory);
}
void BM_CaptureJpegBase64_GetImage(benchmark::State& state) {
    captureJpegBase64(state, CaptureMethod::getImage);
}
BENCHMARK(BM_CaptureJpegBase64_Shm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureJpegBase64_GetImage)->Unit(benchmark::kMillisecond);

void BM_CaptureOnly_Shm(benchmark::State& state) {
    auto capture = X11ScreenCapture::open();
    for (auto _ : state)
        benchmark::DoNotOptimize(capture->captureScreen());
}
BENCHMARK(BM_CaptureOnly_Shm)->Unit(benchmark::kMillisecond);

// Screen change check: capture, shrink to 0.05, compare with the previous sample.
void BM_ScreenChangeCheck(benchmark::State& state) {
    auto capture = X11ScreenCapture::open();
    Image previous = sampleForChangeDetection(*capture->captureScreen(), 0.05);
    for (auto _ : state) {
        Image sample = sampleForChangeDetection(*capture->captureScreen(), 0.05);
        benchmark::DoNotOptimize(changedRegionOfSamples(previous, sample, {1280, 800}, 0.01));
        previous = std::move(sample);
    }
}
BENCHMARK(BM_ScreenChangeCheck)->Unit(benchmark::kMillisecond);

void ocr(benchmark::State& state, RecognitionLevel level) {
    auto image = loadPng(std::getenv("KV_BENCH_OCR_IMAGE"));
    if (!image) {
        state.SkipWithError("set KV_BENCH_OCR_IMAGE to a PNG");
        return;
    }
    static TesseractRecognizer recognizer;
    recognizer.warmUp(TesseractRecognizer::WarmUp::everyEngine);
    size_t words = 0;
    for (auto _ : state) {
        auto lines = recognizer.recognize(*image, level);
        words = 0;
        for (const auto& line : *lines)
            words += line.words.size();
    }
    state.counters["words"] = double(words);
}
void BM_OcrScreen_Fast(benchmark::State& state) {
    ocr(state, RecognitionLevel::fast);
}
void BM_OcrScreen_Accurate(benchmark::State& state) {
    ocr(state, RecognitionLevel::accurate);
}
BENCHMARK(BM_OcrScreen_Fast)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OcrScreen_Accurate)->Unit(benchmark::kMillisecond)->Iterations(5);

// 1,000 characters typed through XTEST (into whatever has the focus).
void BM_Type1000Characters(benchmark::State& state) {
    auto sink = X11InputSink::open();
    if (!sink) {
        state.SkipWithError("no display");
        return;
    }
    std::string text;
    const char* sample = "The quick brown fox jumps over the lazy dog 0123456789. ";
    while (text.size() < 1000)
        text += sample;
    text.resize(1000);
    TextTyper typer(**sink, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(typer.type(text));
    state.counters["chars_per_s"] =
        benchmark::Counter(1000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Type1000Characters)->Unit(benchmark::kMillisecond)->Iterations(3);

// What cancellation adds to one accessibility call: its operation's cancellable linked to the run's
// token, and the watch its wait puts on the executor's context (a bulk read makes a few per level).
void BM_AccessibilityCancellationLink(benchmark::State& state) {
    CancellationSource run;
    GMainContext* context = g_main_context_new();
    for (auto _ : state) {
        LinkedCancellable cancellable(run.token());
        CancellableWatch watch(cancellable.get(), context);
        benchmark::DoNotOptimize(watch.fired());
    }
    g_main_context_unref(context);
}
BENCHMARK(BM_AccessibilityCancellationLink)->Unit(benchmark::kMicrosecond);

int printOcrText(const char* path, bool fast) {
    auto image = loadPng(path);
    if (!image) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    TesseractRecognizer recognizer;
    auto lines = recognizer.recognize(*image, fast ? RecognitionLevel::fast : RecognitionLevel::accurate);
    if (!lines)
        return 1;
    for (const auto& line : *lines)
        std::printf("%s\n", line.text.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--ocr-text") == 0)
        return printOcrText(argv[2], argc >= 4 && std::strcmp(argv[3], "fast") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
