/*
 * Checks change detection on painted fake screens and tiny hand-made images, and the choice of a
 * monitor by point. The region cases run the whole path from capture to box, while the tolerance
 * and common-area tests call pixelDifferences directly, where exact pixel values can be set.
 */
#include "platform/screen/ChangeDetection.h"

#include "platform/screen/fake/FakeScreenCapture.h"

#include <gtest/gtest.h>

using namespace kv::platform;

namespace {

// The expected boxes are whole cells, so a label from x = 105 to 135 gives 100 to 140. The 4x4
// black patch covers 16 of a cell's 400 pixels and so darkens its average by 4%, which is above
// the default tolerance of 1%.
TEST(ChangeDetection, ChangedRegionsOnSyntheticScreens) {
    struct Paint {
        int x, y, w, h;
        Rgba color;
    };
    struct Case {
        const char* name;
        std::vector<Paint> changes;
        std::optional<Rect> region;
    };
    const Rgba black{0, 0, 0, 255};
    // 1280x800 compared on a 64x40 grid: each cell is 20x20 pixels.
    const Case cases[] = {
        {"nothing changed", {}, std::nullopt},
        {"one cell", {{100, 60, 20, 20, black}}, Rect{100, 60, 20, 20}},
        {"a label straddling cells", {{105, 65, 30, 10, black}}, Rect{100, 60, 40, 20}},
        {"two distant changes give their bounding box",
         {{0, 0, 20, 20, black}, {1260, 780, 20, 20, black}},
         Rect{0, 0, 1280, 800}},
        {"a faint shift below the tolerance is ignored",
         {{100, 60, 20, 20, {254, 254, 254, 255}}},
         std::nullopt},
        {"one pixel that moves a cell average enough", {{400, 400, 4, 4, black}}, Rect{400, 400, 20, 20}},
        {"alpha alone is not a change", {{100, 60, 20, 20, {255, 255, 255, 0}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new fake for each case keeps earlier paint out of the next comparison.
        FakeScreenCapture screen;
        Image before = *screen.captureScreen();
        for (const auto& p : c.changes)
            screen.paint(p.x, p.y, p.w, p.h, p.color);
        EXPECT_EQ(changedRegion(before, *screen.captureScreen()), c.region) << c.name;
    }
}

TEST(ChangeDetection, ToleranceIsInclusive) {
    // Differences are counted from 0 to 1: a step of 3/255 (just over 0.01) changes, 2/255 does not.
    struct Case {
        uint8_t value;
        size_t changed;
    };
    // 97 shows that a darker value counts just like a brighter one.
    const Case cases[] = {{100, 0}, {102, 0}, {103, 1}, {97, 1}};
    Image older(2, 1, {100, 100, 100, 255});
    for (const auto& c : cases) {
        Image newer = older;
        newer.setPixel(1, 0, {c.value, 100, 100, 255});
        auto diff = pixelDifferences(older, newer, 0.01);
        EXPECT_EQ(diff.size(), c.changed) << int(c.value);
        // front() may not be called on an empty vector, so the position is checked only where a
        // change is expected.
        if (c.changed) {
            EXPECT_EQ(diff.front(), (PixelPoint{1, 0}));
        }
    }
}

TEST(ChangeDetection, ComparesOnlyTheCommonArea) {
    Image a(4, 4, {0, 0, 0, 255});
    Image b(2, 3, {0, 0, 0, 255});
    // The last pixel of the 2x3 overlap; finding it at (1, 2) also proves that each image is
    // walked with its own row length.
    b.setPixel(1, 2, {255, 0, 0, 255});
    EXPECT_EQ(pixelDifferences(a, b, 0.01), (std::vector<PixelPoint>{{1, 2}}));
}

TEST(ScreenCapture, MonitorUnderAPoint) {
    std::vector<Monitor> monitors = {
        {"left", {0, 0, 1280, 800}, {0, 0, 1280, 770}, false},
        {"right", {1280, 0, 1920, 1080}, {1280, 0, 1920, 1080}, true},
    };
    EXPECT_EQ(monitorAt(monitors, {10, 10}).name, "left");
    EXPECT_EQ(monitorAt(monitors, {1300, 10}).name, "right");
    // The primary is second in the list, so merely taking the first monitor would fail here.
    EXPECT_EQ(monitorAt(monitors, {-50, -50}).name, "right"); // nowhere: the primary
}

} // namespace
