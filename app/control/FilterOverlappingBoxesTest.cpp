/*
 * Checks the merging of boxes on small hand-made inputs, on the lines it logs and on random pages.
 * Each box made by the helper carries its own name as its one selector, so the text summary of a
 * result shows which box took in which. The tables state the expected survivors and lines
 * outright; for the larger inputs the every-pair comparison runs first and its output is what the
 * other entry points must reproduce. No state passes from one test to the next.
 */
#include "app/control/FilterOverlappingBoxes.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace kv::app {
namespace {

using platform::Rect;

// Uses the name as description and as the only selector, so a selector found in another box's list
// tells whose it was. Colour and id stay empty.
BrowserBoundingBox box(const char* name, Rect frame) {
    return BrowserBoundingBox(ElementType::HTML, frame, name, std::nullopt, std::nullopt, {name});
}

// Each survivor as "description[selectors]".
std::vector<std::string> summary(const std::vector<BrowserBoundingBox>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) {
        std::string text = b.description + "[";
        for (std::size_t k = 0; k < b.selectors.size(); ++k)
            text += (k ? "," : "") + b.selectors[k];
        out.push_back(text + "]");
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<BrowserBoundingBox> boxes;
    double threshold;
    std::vector<std::string> expected;
};

std::vector<Case> cases() {
    // The small box lies wholly inside the big one and covers 2500 of its 10000 units, a share of
    // 0.25, so the pair passes a threshold of 0.2 in either order.
    const Rect big(0, 0, 100, 100), small(10, 10, 50, 50);
    // "left" and "right" share 90 by 100 units, 0.9 of either, but neither contains the other, so
    // both stay. The corner box covers only 25 / 10000 = 0.0025. "tall" and "short" share 170 /
    // 8000, about 0.02, yet merge because their edges differ by 3 and 2 and their widths by 3, all
    // within 5. Once "tall" is 100 wide, the widths differ by 83 and the heights by 390, so both
    // stay.
    return {
        {"empty", {}, 0.2, {}},
        {"equal frames: the earlier takes the later", {box("a", big), box("b", big)}, 0.2, {"a[a,b]"}},
        {"larger first absorbs the smaller",
         {box("outer", big), box("inner", small)},
         0.2,
         {"outer[outer,inner]"}},
        {"smaller first is taken in by the larger",
         {box("inner", small), box("outer", big)},
         0.2,
         {"outer[outer,inner]"}},
        {"overlap without containment keeps both",
         {box("left", Rect(0, 0, 100, 100)), box("right", Rect(10, 0, 100, 100))},
         0.2,
         {"left[left]", "right[right]"}},
        {"too little overlap keeps both",
         {box("outer", Rect(0, 0, 100, 100)), box("corner", Rect(90, 90, 5, 5))},
         0.2,
         {"outer[outer]", "corner[corner]"}},
        {"touching edges do not overlap",
         {box("a", Rect(0, 0, 10, 10)), box("b", Rect(10, 0, 10, 10))},
         0.0,
         {"a[a]", "b[b]"}},
        {"pixel test: corners and widths close, heights far apart",
         {box("tall", Rect(0, 0, 20, 400)), box("short", Rect(3, 2, 17, 10))},
         0.9,
         {"tall[tall,short]"}},
        {"pixel test: corners close, neither size close",
         {box("tall", Rect(0, 0, 100, 400)), box("short", Rect(3, 2, 17, 10))},
         0.9,
         {"tall[tall]", "short[short]"}},
        {"threshold 1.5 merges by the pixel test only",
         {box("a", Rect(0, 0, 100, 100)), box("b", Rect(4, 4, 96, 96)), box("c", Rect(30, 30, 10, 10))},
         1.5,
         {"a[a,b]", "c[c]"}},
        // "mid" absorbs "tiny" in the first pass, then its own pass ends inside "big", which takes
        // only the selectors "mid" had in the input.
        {"order: an inner box that absorbed others passes on only its own selectors",
         {box("mid", Rect(10, 10, 50, 50)), box("tiny", Rect(20, 20, 5, 5)),
          box("big", Rect(0, 0, 100, 100))},
         0.0,
         {"big[big,mid]"}},
        {"survivors keep their input order",
         {box("x", Rect(500, 0, 10, 10)), box("inner", small), box("outer", big),
          box("y", Rect(700, 0, 10, 10))},
         0.2,
         {"x[x]", "outer[outer,inner]", "y[y]"}},
    };
}

TEST(FilterOverlappingBoxesTest, MergesContainedBoxesInOrder) {
    for (const auto& c : cases()) {
        EXPECT_EQ(summary(filterOverlappingHTMLBoxes(c.boxes, c.threshold, 5.0)), c.expected) << c.name;
        // The grid is also called by name, because at the threshold 1.5 the call above compares
        // every pair and would leave the grid untried.
        EXPECT_EQ(summary(filterOverlappingHTMLBoxesIndexed(c.boxes, c.threshold, 5.0)), c.expected)
            << c.name;
    }
}

TEST(FilterOverlappingBoxesTest, KeepsFramesIdsAndColours) {
    BrowserBoundingBox outer(ElementType::HTML, Rect(0, 0, 100, 100), "outer", BoxColor::redColor(), 7,
                             {"#o"});
    // Lies inside the outer box with a share of 96 * 50 / 10000 = 0.48, so it is dropped. Its
    // different id and missing colour would show if the survivor took over more than the
    // selectors.
    BrowserBoundingBox inner(ElementType::HTML, Rect(2, 2, 96, 50), "inner", std::nullopt, 8, {"#i"});
    const auto out = filterOverlappingHTMLBoxes({outer, inner}, 0.2, 5.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame, outer.frame);
    EXPECT_EQ(out[0].id, 7);
    EXPECT_EQ(out[0].color, BoxColor::redColor());
    EXPECT_EQ(out[0].selectors, (std::vector<std::string>{"#o", "#i"}));
}

TEST(FilterOverlappingBoxesTest, LogsWhatItMerges) {
    struct LogCase {
        const char* name;
        std::vector<BrowserBoundingBox> boxes;
        double threshold;
        std::vector<std::string> lines;
    };
    // In the last case nothing merges, so each of the three boxes is compared with the two others
    // and the threshold line comes 3 * 2 = 6 times. In the merge cases the box met first is logged
    // first, even when the second one survives.
    const LogCase logCases[] = {
        {"empty", {}, 0.2, {"Filtering overlapping html boxes."}},
        {"one merge",
         {box("outer", Rect(0, 0, 100, 100)), box("inner", Rect(10, 10, 50, 50))},
         0.2,
         {"Filtering overlapping html boxes.",
          "Boxes with area overlap > 0.2 or pixel diff > 5.0:\n{frame (0.0, 0.0, 100.0, 100.0) | description "
          "outer}\n"
          "{frame (10.0, 10.0, 50.0, 50.0) | description inner}",
          "Assigned selectors [\"inner\"] to box1 {outer}"}},
        {"taken in by a later box",
         {box("inner", Rect(10, 10, 50, 50)), box("outer", Rect(0, 0, 100, 100))},
         0.2,
         {"Filtering overlapping html boxes.",
          "Boxes with area overlap > 0.2 or pixel diff > 5.0:\n{frame (10.0, 10.0, 50.0, 50.0) | description "
          "inner}\n"
          "{frame (0.0, 0.0, 100.0, 100.0) | description outer}",
          "Assigned selectors [\"inner\"] to box2 {outer}"}},
        {"threshold out of range, once per examined pair",
         {box("a", Rect(0, 0, 10, 10)), box("b", Rect(100, 0, 10, 10)), box("c", Rect(200, 0, 10, 10))},
         1.5,
         {"Filtering overlapping html boxes.", "Threshold must be between 0 and 1",
          "Threshold must be between 0 and 1", "Threshold must be between 0 and 1",
          "Threshold must be between 0 and 1", "Threshold must be between 0 and 1",
          "Threshold must be between 0 and 1"}},
    };
    for (const auto& c : logCases) {
        ScopedLoggerCapture capture;
        (void)filterOverlappingHTMLBoxes(c.boxes, c.threshold, 5.0);
        EXPECT_EQ(capture.texts(LogLevel::debug), c.lines) << c.name;
    }
    // Over many boxes the filter logs exactly what comparing every pair logs.
    std::vector<BrowserBoundingBox> many;
    // Columns are 30 apart with widths of 40 to 42, so neighbours overlap without containing each
    // other. Positions repeat after 35 boxes: box 0 is 40 wide and box 35, at the same corner, is
    // 42 wide, so the later contains the earlier and they merge at each threshold tried.
    for (int k = 0; k < 60; ++k)
        many.push_back(
            box(("m" + std::to_string(k)).c_str(), Rect(k % 7 * 30.0, k % 5 * 20.0, 40.0 + k % 3, 25.0)));
    for (double threshold : {0.2, 0.6, 1.5}) {
        ScopedLoggerCapture everyPair;
        (void)filterOverlappingHTMLBoxesEveryPair(many, threshold, 5.0);
        const auto expected = everyPair.texts(LogLevel::debug);
        ScopedLoggerCapture used;
        (void)filterOverlappingHTMLBoxes(many, threshold, 5.0);
        EXPECT_EQ(used.texts(LogLevel::debug), expected) << threshold;
        // Two nearly empty logs would be equal without proving anything.
        EXPECT_GT(expected.size(), 2u) << threshold;
    }
}

// Page-like boxes: rows of items with nested children, duplicates and near-duplicates, so that
// every branch of the filter is taken many times.
std::vector<BrowserBoundingBox> pageBoxes(std::mt19937& random, int count) {
    // The jitter reaches 6, a little over the pixel difference of 5 that four of the variants
    // below use, so near-duplicates land on both sides of that limit.
    std::uniform_real_distribution<double> x(0, 1200), y(0, 3000), side(4, 300), jitter(-6, 6);
    std::uniform_int_distribution<int> kind(0, 9);
    std::vector<BrowserBoundingBox> boxes;
    while (int(boxes.size()) < count) {
        const std::string name = "b" + std::to_string(boxes.size());
        const int k = kind(random);
        // The first box has to be a fresh one: the other kinds start from an existing box, and
        // with an empty list the upper bound size() - 1 below would wrap round.
        if (boxes.empty() || k < 4) {
            boxes.push_back(box(name.c_str(), Rect(x(random), y(random), side(random), side(random) / 4)));
            continue;
        }
        const Rect base =
            boxes[std::uniform_int_distribution<std::size_t>(0, boxes.size() - 1)(random)].frame;
        Rect frame;
        if (k < 6)
            frame = base; // a duplicate
        else if (k < 8)
            frame = Rect(base.minX() + jitter(random), base.minY() + jitter(random),
                         base.width() + jitter(random),
                         base.height() * 3); // corners near, widths near, heights apart
        else
            frame = base.insetBy(base.width() / 4, base.height() / 4); // nested
        boxes.push_back(box(name.c_str(), frame));
    }
    return boxes;
}

TEST(FilterOverlappingBoxesTest, IndexedVariantGivesTheSameResult) {
    struct Variant {
        const char* name;
        double threshold;
        double pixelDifference;
    };
    // At 0.96 the area test passes only for boxes of nearly equal extent; at 1.5 only the pixel
    // test can pair boxes. No distance is within -1.0, so that variant rests on the area alone,
    // while 400.0 pairs boxes far apart, which the grid must still find.
    const Variant variants[] = {
        {"usual", 0.2, 5.0},          {"strict", 0.96, 5.0},
        {"any overlap", 0.0, 5.0},    {"threshold out of range", 1.5, 5.0},
        {"no pixel test", 0.5, -1.0}, {"wide pixel reach", 0.5, 400.0},
    };
    for (const auto& v : variants)
        for (unsigned seed = 1; seed <= 5; ++seed) {
            // Seeded anew for each variant, so all variants get the same five pages. Both results
            // come from one vector, so the exact values drawn do not matter.
            std::mt19937 random(seed);
            const auto boxes = pageBoxes(random, 400);
            const auto exact = filterOverlappingHTMLBoxesEveryPair(boxes, v.threshold, v.pixelDifference);
            EXPECT_LT(exact.size(), boxes.size()) << v.name << ": the input should exercise merging";
            EXPECT_EQ(summary(filterOverlappingHTMLBoxesIndexed(boxes, v.threshold, v.pixelDifference)),
                      summary(exact))
                << v.name << " seed " << seed;
        }
}

} // namespace
} // namespace kv::app
