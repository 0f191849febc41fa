/*
 * Checks the flow in two tables: one compares row breaks, offsets and sizes from computeFlow, the
 * other the final corners from placeFlow. The inputs are small whole numbers whose sums and halves
 * are exact in a double, so results are compared for equality without a tolerance.
 */
#include "app/ui/FlowComputation.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv::app {
namespace {

using platform::Point;
using platform::Size;

// A row as computeFlow should return it. {2, 3, {0}, 35, 40, 10} means items [2, 3), one offset of
// 0, top 35, width 40 and height 10.
struct ExpectedRow {
    std::size_t begin, end;
    std::vector<double> xOffsets;
    double top, width, height;
};

TEST(FlowComputationTest, RowsBreakWhereTheNextItemNoLongerFits) {
    struct Case {
        const char* name;
        std::optional<double> width;
        std::vector<Size> items;
        // Written as {horizontal, vertical}. Empty braces leave both unset and select the default
        // of 8, while {0, 0} really means no space; the last two cases differ in nothing else.
        FlowSpacing spacing;
        std::vector<ExpectedRow> rows;
        Size bounds;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // In the wrapping case the first two items use 40 + 10 + 40 = 90 of 100. The remaining 10 is
    // less than the 50 the third needs, so it opens a row at 30 + 5 = 35, and the total height is
    // 35 + 10 = 45.
    const Case cases[] = {
        {"no items", 100, {}, {10, 10}, {}, {0, 0}},
        {"one item: its size", 100, {{30, 20}}, {10, 10}, {{0, 1, {0}, 0, 30, 20}}, {30, 20}},
        {"two fit, the third wraps",
         100,
         {{40, 20}, {40, 30}, {40, 10}},
         {10, 5},
         {{0, 2, {0, 50}, 0, 90, 30}, {2, 3, {0}, 35, 40, 10}},
         {90, 45}},
        {"an exact fit stays in the row",
         90,
         {{40, 10}, {40, 10}},
         {10, 5},
         {{0, 2, {0, 50}, 0, 90, 10}},
         {90, 10}},
        {"one short of the fit wraps",
         89,
         {{40, 10}, {40, 10}},
         {10, 5},
         {{0, 1, {0}, 0, 40, 10}, {1, 2, {0}, 15, 40, 10}},
         {40, 25}},
        {"an item wider than the width sits alone",
         50,
         {{20, 10}, {80, 10}, {20, 10}},
         {10, 0},
         {{0, 1, {0}, 0, 20, 10}, {1, 2, {0}, 10, 80, 10}, {2, 3, {0}, 20, 20, 10}},
         {80, 30}},
        {"unspecified width is 10: each wider item alone",
         std::nullopt,
         {{11, 10}, {11, 10}},
         {0, 0},
         {{0, 1, {0}, 0, 11, 10}, {1, 2, {0}, 10, 11, 10}},
         {11, 20}},
        {"unbounded width: one row",
         inf,
         {{300, 10}, {300, 12}, {300, 11}},
         {10, 0},
         {{0, 3, {0, 310, 620}, 0, 920, 12}},
         {920, 12}},
        {"no spacing given: the default spacing",
         1000,
         {{10, 10}, {10, 10}},
         {},
         {{0, 2, {0, 18}, 0, 28, 10}},
         {28, 10}},
        {"zero spacing differs from none",
         1000,
         {{10, 10}, {10, 10}},
         {0, 0},
         {{0, 2, {0, 10}, 0, 20, 10}},
         {20, 10}},
    };
    for (const auto& c : cases) {
        const FlowResult flow = computeFlow(c.width, c.items, c.spacing);
        EXPECT_EQ(flow.bounds, c.bounds) << c.name;
        // The loop below indexes the returned rows by the expected count, so a different count has
        // to stop the test here.
        ASSERT_EQ(flow.rows.size(), c.rows.size()) << c.name;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            const auto& got = flow.rows[r];
            const auto& want = c.rows[r];
            EXPECT_EQ(got.begin, want.begin) << c.name << " row " << r;
            EXPECT_EQ(got.end, want.end) << c.name << " row " << r;
            EXPECT_EQ(got.xOffsets, want.xOffsets) << c.name << " row " << r;
            EXPECT_EQ(got.frame.minY(), want.top) << c.name << " row " << r;
            EXPECT_EQ(got.frame.width(), want.width) << c.name << " row " << r;
            EXPECT_EQ(got.frame.height(), want.height) << c.name << " row " << r;
        }
    }
}

TEST(FlowComputationTest, RowsAlignAgainstTheContainerAndItemsWithinTheirRow) {
    const std::vector<Size> items{{40, 30}, {40, 10}, {20, 20}};
    const FlowResult flow = computeFlow(100, items, {10, 5});
    // The origin is not zero, so a forgotten offset shows, and the width of 200 differs from the
    // 100 the rows were broken at. Trailing moves row 1 by 200 - 90 = 110 to x 115 and row 2 by
    // 180 to x 185; centring halves both shifts. The height of 100 plays no part: the rows stay at
    // the top in all three cases.
    const platform::Rect bounds(5, 7, 200, 100);
    struct Case {
        const char* name;
        FlowHorizontal horizontal;
        FlowVertical vertical;
        std::vector<Point> expected;
    };
    // Row 1: items 0 and 1 (width 90, height 30); row 2: item 2 (width 20) at y 35.
    const Case cases[] = {
        {"leading, top", FlowHorizontal::leading, FlowVertical::top, {{5, 7}, {55, 7}, {5, 42}}},
        {"trailing, bottom",
         FlowHorizontal::trailing,
         FlowVertical::bottom,
         {{115, 7}, {165, 27}, {185, 42}}},
        {"centre, centre", FlowHorizontal::center, FlowVertical::center, {{60, 7}, {110, 17}, {95, 42}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(placeFlow(flow, items, bounds, c.horizontal, c.vertical), c.expected) << c.name;
}

} // namespace
} // namespace kv::app
