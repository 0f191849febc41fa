// Set-of-marks end to end without the one-second capture wait: 1280 x 800 screenshot, 300 page
// boxes numbered against 300 accessibility boxes (half of them matching), drawn and encoded within
// the 5,000,000-character limit; the drawing and JPEG step alone; and text recognition of a
// 1280 x 800 page picture at both levels.
//
// `bench_perception --write-inputs DIR` writes the screenshot (PPM), the same 300 rectangles as an
// ImageMagick drawing (MVG) and the text picture (PNG) for run.sh.

#include "app/control/perception/BoxDrawing.h"
#include "app/control/perception/SetOfMarks.h"
#include "app/services/images/ImageCompression.h"
#include "platform/core/CairoCanvas.h"
#include "platform/core/TextLayout.h"
#include "platform/ocr/linux/TesseractRecognizer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using kv::app::BoxColor;
using kv::app::BrowserBoundingBox;
using kv::app::ElementType;
using kv::platform::Image;
using kv::platform::Rect;

// The 300 boxes fill a grid of 15 columns and 20 rows that boxRect fits into this picture size;
// changing one number means checking the others.
constexpr int width = 1280, height = 800, boxCount = 300;

// A page-like picture: white with grey text bars and a few coloured panels.
Image screenshot() {
    Image image(width, height, {255, 255, 255, 255});
    // The bar width depends on the row and runs from 84 to 116 pixels, so the rows do not all look
    // alike.
    for (int y = 20; y < height; y += 24)
        for (int x = 20; x < width - 200; x += 160)
            image.fillRect(x, y, 120 - (y % 40), 10, {60, 60, 60, 255});
    image.fillRect(900, 100, 300, 200, {30, 100, 200, 255});
    image.fillRect(100, 500, 400, 150, {240, 200, 40, 255});
    return image;
}

// Box i in a grid with steps of 84 and 39 pixels, so neighbours do not touch. The last one, 299,
// is in column 14 and row 19: it starts at (1186, 751) and ends at (1256, 779), still inside 1280
// x 800.
Rect boxRect(int i) {
    const int columns = 15;
    return Rect(10 + (i % columns) * 84, 10 + (i / columns) * 39, 70, 28);
}

// Each box has its own selector. No id is set here; the benchmarks that draw the boxes directly
// number them first.
std::vector<BrowserBoundingBox> pageBoxes() {
    std::vector<BrowserBoundingBox> boxes;
    for (int i = 0; i < boxCount; ++i)
        boxes.emplace_back(ElementType::HTML, boxRect(i),
                           "html > body > div:nth-of-type(" + std::to_string(i) + ")",
                           BoxColor::greenColor());
    return boxes;
}

// The map key equals the id of its box. The odd boxes start at x = 2001, beyond the 1280-pixel
// picture, so they cannot overlap a page box: 150 match and 150 do not.
kv::app::NumberedBoxes accessibilityBoxes() {
    kv::app::NumberedBoxes boxes;
    for (int i = 0; i < boxCount; ++i) {
        // Even positions cover their page box; odd ones lie elsewhere.
        const Rect r = i % 2 == 0 ? boxRect(i) : Rect(2000 + i, 2000, 10, 10);
        BrowserBoundingBox box(ElementType::UIElement, r, "button", BoxColor::redColor(), i);
        box.frameWebViewCoordinates = r;
        boxes.emplace(i, box);
    }
    return boxes;
}

// The filter handed to composeSetOfMarks. It ignores both numbers and drops nothing, so the amount
// of drawing stays the same.
std::vector<BrowserBoundingBox> keepAll(const std::vector<BrowserBoundingBox>& boxes, double, double) {
    return boxes;
}

void BM_SetOfMarksEndToEnd(benchmark::State& state) {
    const Image shot = screenshot();
    const auto page = pageBoxes();
    const auto ax = accessibilityBoxes();
    std::size_t characters = 0;
    for (auto _ : state) {
        auto observation = kv::app::composeSetOfMarks({shot, page, std::nullopt}, ax, 0.5, keepAll);
        // Holds the size from the last iteration; 0 means that the observation came back without
        // text.
        characters = observation.text ? observation.text->size() : 0;
        benchmark::DoNotOptimize(observation);
    }
    state.counters["characters"] = double(characters);
}
BENCHMARK(BM_SetOfMarksEndToEnd)->Unit(benchmark::kMillisecond);

// The inputs are made before the loop, so only drawing and encoding are timed. The difference from
// BM_DrawBoxesOnly is the cost of the JPEG step.
void BM_DrawBoxesAndJpeg(benchmark::State& state) {
    const Image shot = screenshot();
    auto boxes = pageBoxes();
    for (int i = 0; i < boxCount; ++i)
        boxes[i].id = i;
    for (auto _ : state) {
        auto drawn = kv::app::annotateImageWithBoxes(shot, boxes, kv::app::DrawDescriptions::off,
                                                     kv::app::DrawNumbers::on, 0);
        auto jpeg = kv::app::jpegRepresentation(drawn, 0.9);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_DrawBoxesAndJpeg)->Unit(benchmark::kMillisecond);

void BM_DrawBoxesOnly(benchmark::State& state) {
    const Image shot = screenshot();
    auto boxes = pageBoxes();
    for (int i = 0; i < boxCount; ++i)
        boxes[i].id = i;
    for (auto _ : state)
        benchmark::DoNotOptimize(kv::app::annotateImageWithBoxes(shot, boxes, kv::app::DrawDescriptions::off,
                                                                 kv::app::DrawNumbers::on, 0));
}
BENCHMARK(BM_DrawBoxesOnly)->Unit(benchmark::kMillisecond);

// Lines of text as a page shows them.
Image textPage() {
    kv::platform::CairoCanvas canvas(Image(width, height, {255, 255, 255, 255}));
    const char* lines[] = {
        "Sign in to your account",        "User name", "Password", "Forgot password?", "Create a new account",
        "Privacy policy and terms of use"};
    for (int i = 0; i < 18; ++i) {
        kv::platform::TextLayout layout(lines[i % 6], "Sans 16");
        layout.draw(canvas.context(), 40 + (i / 9) * 600, 40 + (i % 9) * 80, {0, 0, 0, 1});
    }
    return canvas.toImage();
}

void BM_Ocr(benchmark::State& state) {
    // Static, so both levels and repeated calls use one recognizer and its construction is never
    // timed.
    static kv::platform::TesseractRecognizer recognizer;
    const Image page = textPage();
    const auto level =
        state.range(0) ? kv::platform::RecognitionLevel::accurate : kv::platform::RecognitionLevel::fast;
    std::size_t lines = 0;
    for (auto _ : state) {
        auto result = recognizer.recognize(page, level);
        // A failed recognition and a page without text both count as 0 lines.
        lines = result ? result->size() : 0;
    }
    state.counters["lines"] = double(lines);
    state.SetLabel(state.range(0) ? "accurate" : "fast");
}
BENCHMARK(BM_Ocr)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Returns the exit code for main. The folder is created if needed, and existing files of the same
// names are overwritten.
int writeInputs(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const Image shot = screenshot();
    std::ofstream ppm(dir / "screenshot.ppm", std::ios::binary);
    // Binary PPM: a text header with size and highest value, then three bytes per pixel, row by
    // row from the top. The format has no alpha, so it is left out.
    ppm << "P6\n" << shot.width() << " " << shot.height() << "\n255\n";
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const auto p = shot.pixel(x, y);
            ppm.put(char(p.r)).put(char(p.g)).put(char(p.b));
        }
    // The same strokes and tags as annotateImageWithBoxes: a 3-pixel ring 1.5 outside each box and
    // a black tag with the number left of its top edge.
    std::ofstream mvg(dir / "marks.mvg");
    mvg << "fill none stroke-width 3\n";
    for (int i = 0; i < boxCount; ++i) {
        const Rect r = boxRect(i);
        // Fill and stroke carry over from one line to the next, so each rectangle sets both; the
        // number relies on "stroke none" from the tag before it. Box 16 starts at (94, 49): its
        // ring runs from (92.5, 47.5) to (165.5, 78.5) and its tag from (68, 33) to (92.5, 55).
        mvg << "stroke lime fill none rectangle " << r.minX() - 1.5 << "," << r.minY() - 1.5 << " "
            << r.maxX() + 1.5 << "," << r.maxY() + 1.5 << "\n";
        mvg << "stroke none fill black rectangle " << r.minX() - 26 << "," << r.minY() - 16 << " "
            << r.minX() - 1.5 << "," << r.minY() + 6 << "\n";
        mvg << "fill white font-size 16 text " << r.minX() - 22 << "," << r.minY() + 2 << " '" << i << "'\n";
    }
    auto png = textPage().encodePng();
    // If encoding fails, the exit code is 1, with the screenshot and the drawing already written.
    if (!png)
        return 1;
    std::ofstream(dir / "text.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), png->size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library reads the arguments. It needs exactly the option and a
    // folder; any other command line runs the benchmarks.
    if (argc == 3 && std::strcmp(argv[1], "--write-inputs") == 0)
        return writeInputs(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
