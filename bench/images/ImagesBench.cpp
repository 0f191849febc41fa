// Inputs (all synthetic and seeded, so that run.sh can hand the same pixels to the public tools):
//   screen   a user interface: flat panels, rows of text-like strokes, a few coloured buttons
//   photo    smooth gradients with fine noise, the hard case for JPEG
// at 1440x900 and 2880x1800 for compressImageToBase64 (limit 5,000,000), 1600x900 for the canvas,
// 1920x1080 for set of marks (50/300/1,000 boxes) and the agent's JPEG ladder.
// `bench_images --write-inputs DIR` writes those inputs as PPM files and the boxes as ImageMagick MVG.

#include "agent/Experimental/BoundingBoxAnnotation.h"
#include "agent/Experimental/ImageUtilities.h"
#include "app/services/images/ImageCompression.h"
#include "app/services/images/ImageProcessing.h"
#include "llm/Log.h"
#include "platform/core/CompressionFactor.h"
#include "platform/core/JpegEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using kv::platform::Image;
using kv::platform::Rgba;

Image screenLike(int width, int height) {
    Image image(width, height, Rgba{246, 246, 246, 255});
    image.fillRect(0, 0, width, height / 18, {230, 232, 236, 255});          // toolbar
    image.fillRect(0, height / 18, width / 5, height, {238, 240, 244, 255}); // sidebar
    std::mt19937 random(3);
    // At 1440x900 the line is 20 pixels, so rows start at y 75 and repeat every 30, with strokes
    // 13 pixels high. The minimum of 12 keeps strokes visible on small images.
    const int line = std::max(12, height / 45);
    for (int y = height / 12; y + line < height; y += line + line / 2)
        for (int x = width / 5 + 20; x < width - 40;) {
            const int word = 12 + int(random() % 60);
            // The last stroke of a row is cut at the right margin, while x still advances by the
            // full word, which ends the row.
            image.fillRect(x, y, std::min(word, width - 40 - x), line * 2 / 3, {40, 40, 48, 255});
            x += word + 8;
        }
    // The ranges leave room for a whole button: with a width of 1440, x is at most 1319 and the
    // right edge at most 1429.
    for (int i = 0; i < 12; ++i)
        image.fillRect(int(random() % unsigned(width - 120)), int(random() % unsigned(height - 40)), 110, 32,
                       {uint8_t(random()), uint8_t(random()), uint8_t(random()), 255});
    return image;
}

// The generator has a fixed seed, so equal sizes give equal pixels on each call. That lets a
// benchmark and the written input file share an image without storing it.
Image photoLike(int width, int height) {
    std::mt19937 random(5);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // Grain runs from -12 to 11 and is added to all three channels alike. Without the
            // clamp below, a dark pixel would wrap round: red 0 with grain -12 would become 244.
            const int grain = int(random() % 24) - 12;
            p[0] = uint8_t(std::clamp(x * 255 / width + grain, 0, 255));
            p[1] = uint8_t(std::clamp((x + y) * 255 / (width + height) + grain, 0, 255));
            p[2] = uint8_t(std::clamp(255 - y * 255 / height + grain, 0, 255));
            p[3] = 255;
        }
    return Image::fromRgba(width, height, std::move(rgba));
}

// Kind 0 is the screen and any other value the photo; the benchmarks' first argument and their
// labels follow the same rule.
Image input(int kind, int width, int height) {
    return kind == 0 ? screenLike(width, height) : photoLike(width, height);
}

// With the fixed seed and the same image size, a shorter list is the start of a longer one: the 50
// boxes are the first 50 of the 300.
std::vector<kv::agent::BoundingBox> boxes(int count, int width, int height) {
    std::mt19937 random(9);
    std::vector<kv::agent::BoundingBox> out;
    for (int i = 0; i < count; ++i) {
        // Widths run from 20 to 179 and heights from 14 to 53. Positions are drawn below the image
        // size less the box size, so each box lies inside: at width 1920 and w 179, x is at most
        // 1740.
        const double w = 20 + random() % 160, h = 14 + random() % 40;
        kv::agent::BoundingBox box(
            *kv::agent::emptyAgentEnvironment(), kv::agent::ElementType::UI,
            kv::platform::Rect(random() % unsigned(width - w), random() % unsigned(height - h), w, h), "");
        box.intId = i;
        out.push_back(std::move(box));
    }
    return out;
}

// Lines the operations print or log are not part of the cost measured.
struct Quiet {
    kv::llm::ScopedLogSink sink{[](kv::llm::LogChannel, std::string_view) {}};
};

// Walks the quality ladder in its order and counts encodes up to and including the first that
// fits; if none fits, the result is the length of the ladder. The limit applies to the base 64
// text, which is a third larger than the JPEG, so 5,000,000 characters hold about 3,750,000 bytes.
int passesToFit(const Image& image, long long limit) {
    kv::platform::JpegEncoder encoder;
    int passes = 0;
    for (double factor : kv::platform::jpegFactorLadder()) {
        ++passes;
        if ((long long)encoder.encodeBase64(image, factor)->size() <= limit)
            break;
    }
    return passes;
}

void BM_CompressImageToBase64(benchmark::State& state) {
    const Image image = input(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    // Counted before the loop, so these encodes are not timed. The figure describes the timed call
    // only as long as that call walks the same ladder against the same limit.
    const int passes = passesToFit(image, 5'000'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::app::compressImageToBase64(image, 5'000'000));
    state.counters["passes"] = passes;
    // The flags give time divided by iterations and by this value. Dividing the passes by 1000
    // turns seconds into milliseconds: 3 passes in 0.6 s per iteration give 0.6 / 0.003 = 200.
    state.counters["ms_per_pass"] = benchmark::Counter(
        double(passes) / 1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 0 ? "screen" : "photo");
}
BENCHMARK(BM_CompressImageToBase64)
    ->Args({0, 1440, 900})
    ->Args({1, 1440, 900})
    ->Args({0, 2880, 1800})
    ->Args({1, 2880, 1800})
    ->Unit(benchmark::kMillisecond);

// One pass of the ladder (JPEG at the quality, then base 64), for the per-pass comparison with cjpeg
// and convert at the same quality.
void BM_LadderPass(benchmark::State& state) {
    const Image image = input(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    // Benchmark arguments are integers, so quality is passed in percent: 50 becomes a factor of
    // 0.5.
    const double factor = double(state.range(3)) / 100;
    kv::platform::JpegEncoder encoder;
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encodeBase64(image, factor));
    state.SetLabel((state.range(0) == 0 ? "screen q" : "photo q") + std::to_string(state.range(3)));
}
BENCHMARK(BM_LadderPass)
    ->Args({0, 1440, 900, 100})
    ->Args({1, 1440, 900, 100})
    ->Args({1, 1440, 900, 50})
    ->Args({1, 2880, 1800, 100})
    ->Args({0, 1920, 1080, 90})
    ->Unit(benchmark::kMillisecond);

void BM_ResizeAndJpeg1600x900(benchmark::State& state) {
    const Image image = screenLike(1600, 900);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kv::app::ImageProcessing::convertImageToData(image, true, kv::app::BitmapFileType::jpeg, 1.0));
}
BENCHMARK(BM_ResizeAndJpeg1600x900)->Unit(benchmark::kMillisecond);

void BM_CompressImageToMegabytes(benchmark::State& state) {
    const Image image = input(int(state.range(0)), 1440, 900);
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::app::compressImage(image, 0.1));
    state.SetLabel(state.range(0) == 0 ? "screen 0.1 MB" : "photo 0.1 MB");
}
BENCHMARK(BM_CompressImageToMegabytes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Times drawing and encoding together. BM_SetOfMarksDrawOnly and BM_Png1080p time the two halves
// apart, on the same unmarked screen image.
void BM_SetOfMarksPng(benchmark::State& state) {
    const Image image = screenLike(1920, 1080);
    const auto marks = boxes(int(state.range(0)), 1920, 1080);
    for (auto _ : state) {
        const Image marked = kv::agent::annotateWithBoundingBoxes(image, marks);
        benchmark::DoNotOptimize(kv::agent::compressedImageData(marked, kv::agent::ImageFileType::png, 1.0));
    }
}
BENCHMARK(BM_SetOfMarksPng)
    ->Arg(50)
    ->Arg(300)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
        // The values are one per repetition, so this statistic needs a run with repetitions. They
        // arrive const and are copied for sorting. An even count takes the upper of the middle
        // two: of 4 values, the third smallest.
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    });

void BM_Png1080p(benchmark::State& state) {
    const Image image = screenLike(1920, 1080);
    const auto compression =
        state.range(0) ? kv::platform::PngCompression::fast : kv::platform::PngCompression::standard;
    for (auto _ : state)
        benchmark::DoNotOptimize(image.encodePng(compression));
    state.SetLabel(state.range(0) ? "fast" : "standard");
}
BENCHMARK(BM_Png1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SetOfMarksDrawOnly(benchmark::State& state) {
    const Image image = screenLike(1920, 1080);
    const auto marks = boxes(int(state.range(0)), 1920, 1080);
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::agent::annotateWithBoundingBoxes(image, marks));
}
BENCHMARK(BM_SetOfMarksDrawOnly)->Arg(300)->Unit(benchmark::kMillisecond);

// The agent's ladder on the PNG data of a 1080p capture, with a limit that takes several encodes.
void BM_AgentJpegLadder1080p(benchmark::State& state) {
    const Quiet quiet;
    const Image image = screenLike(1920, 1080);
    const auto png = *image.encodePng();
    const long long limit = state.range(0);
    // PNG is lossless, so counting encodes on the original pixels gives the same answer as on the
    // decoded data, without timing them.
    const int encodes = passesToFit(image, limit);
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::agent::compressImageDataToBase64(png, limit));
    state.counters["encodes"] = encodes;
    state.counters["ms_per_encode"] = benchmark::Counter(
        double(encodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AgentJpegLadder1080p)->Arg(1'000'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

// Writes binary PPM, which has no alpha channel: three of every four bytes are kept. Nothing is
// lost, as the generated inputs are opaque. The loop relies on rows being packed without padding,
// since padding bytes would be written as pixels.
void writePpm(const std::filesystem::path& path, const Image& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width() << " " << image.height() << "\n255\n";
    const auto bytes = image.bytes();
    for (size_t i = 0; i < bytes.size(); i += 4)
        out.write(reinterpret_cast<const char*>(&bytes[i]), 3);
}

// The same boxes and labels as annotateWithBoundingBoxes draws, in ImageMagick's drawing language.
void writeMarks(const std::filesystem::path& path, int count) {
    std::ofstream out(path);
    for (const auto& box : boxes(count, 1920, 1080)) {
        const auto& f = box.frame;
        // A stroke is centred on its path, so moving the rectangle out by half the width of 3
        // keeps the line outside the box: a left edge at 100 is drawn at 98.5 and covers 97 to
        // 100.
        out << "stroke 'rgb(0,255,0)' fill none stroke-width 3 rectangle " << f.minX() - 1.5 << ","
            << f.minY() - 1.5 << " " << f.maxX() + 1.5 << "," << f.maxY() + 1.5 << "\n";
        // The label sits up and to the left of the box and is held at the image's edge: a box at
        // (100, 50) gets its label at (70, 30), one at (10, 5) at (0, 0).
        const double labelX = std::max(0.0, f.minX() - 30), labelY = std::max(0.0, f.minY() - 20);
        out << "stroke none fill black rectangle " << labelX << "," << labelY << " " << labelX + 26 << ","
            << labelY + 22 << "\n";
        out << "fill white font-size 12 text " << labelX + 4 << "," << labelY + 16 << " '" << *box.intId
            << "'\n";
    }
}

// Calls the same generators with the same sizes as the benchmarks, so the files match the measured
// inputs. A size changed in a benchmark must be changed here too.
int writeInputs(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (auto [w, h] : {std::pair{1440, 900}, {2880, 1800}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        writePpm(dir / ("screen-" + size + ".ppm"), screenLike(w, h));
        writePpm(dir / ("photo-" + size + ".ppm"), photoLike(w, h));
    }
    writePpm(dir / "screen-1600x900.ppm", screenLike(1600, 900));
    writePpm(dir / "screen-1920x1080.ppm", screenLike(1920, 1080));
    for (int count : {50, 300, 1000})
        writeMarks(dir / ("marks-" + std::to_string(count) + ".mvg"), count);
    return 0;
}

} // namespace

// The switch is handled before the benchmark library sees the arguments, so writing the inputs
// runs no benchmark. It must be the sole option, followed by the directory.
int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0)
        return writeInputs(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
