// filterOverlappingHTMLBoxes at the set-of-marks settings (threshold 0.2, pixel difference 5.0) on
// page-like boxes: rows of elements over a 1280 x 4000 page, a third of them duplicates, near
// duplicates (a link and its text) or nested boxes of an earlier one.
//   BM_EveryPair   every pair compared, in order: the reference
//   BM_Grid        the grid-indexed twin, which compares only boxes that can meet (what
//                  filterOverlappingHTMLBoxes runs at these settings)
// Before timing, each size checks that both give the same boxes with the same selectors.

#include "app/control/FilterOverlappingBoxes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using kv::app::BrowserBoundingBox;
using kv::app::ElementType;
using kv::platform::Rect;

constexpr double kThreshold = 0.2;
constexpr double kPixelDifference = 5.0;

std::vector<BrowserBoundingBox> pageBoxes(int count) {
    std::mt19937 random(42);
    std::uniform_real_distribution<double> x(0, 1200), y(0, 4000), width(20, 400), height(12, 60),
        jitter(-4, 4);
    std::uniform_int_distribution<int> kind(0, 8);
    std::vector<BrowserBoundingBox> boxes;
    boxes.reserve(std::size_t(count));
    while (int(boxes.size()) < count) {
        const std::string name = "#e" + std::to_string(boxes.size());
        Rect frame;
        const int k = kind(random);
        if (boxes.empty() || k < 6) {
            frame = Rect(x(random), y(random), width(random), height(random));
        } else {
            const Rect base =
                boxes[std::uniform_int_distribution<std::size_t>(0, boxes.size() - 1)(random)].frame;
            if (k == 6)
                frame = base;
            else if (k == 7)
                frame = Rect(base.minX() + jitter(random), base.minY() + jitter(random),
                             base.width() + jitter(random), base.height());
            else
                frame = base.insetBy(base.width() / 5, base.height() / 5);
        }
        boxes.emplace_back(ElementType::HTML, frame, name, std::nullopt, std::nullopt,
                           std::vector<std::string>{name});
    }
    return boxes;
}

bool same(const std::vector<BrowserBoundingBox>& a, const std::vector<BrowserBoundingBox>& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (a[k].description != b[k].description || a[k].selectors != b[k].selectors)
            return false;
    return true;
}

const std::vector<BrowserBoundingBox>& checkedBoxes(int count) {
    static std::vector<std::vector<BrowserBoundingBox>> made;
    for (const auto& boxes : made)
        if (int(boxes.size()) == count)
            return boxes;
    auto boxes = pageBoxes(count);
    const auto everyPair = kv::app::filterOverlappingHTMLBoxesEveryPair(boxes, kThreshold, kPixelDifference);
    const auto grid = kv::app::filterOverlappingHTMLBoxesIndexed(boxes, kThreshold, kPixelDifference);
    if (!same(everyPair, grid)) {
        std::fprintf(stderr, "the grid-indexed filter disagrees at %d boxes\n", count);
        std::abort();
    }
    std::fprintf(stderr, "%d boxes: %zu survive\n", count, everyPair.size());
    made.push_back(std::move(boxes));
    return made.back();
}

void BM_EveryPair(benchmark::State& state) {
    const auto& boxes = checkedBoxes(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kv::app::filterOverlappingHTMLBoxesEveryPair(boxes, kThreshold, kPixelDifference));
}

void BM_Grid(benchmark::State& state) {
    const auto& boxes = checkedBoxes(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            kv::app::filterOverlappingHTMLBoxesIndexed(boxes, kThreshold, kPixelDifference));
}

BENCHMARK(BM_EveryPair)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grid)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
