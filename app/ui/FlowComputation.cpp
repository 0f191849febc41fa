/*
 * Lays items out in two steps. computeFlow walks them once and cuts them into rows, with offsets
 * counted from each row's left edge; placeFlow turns these into positions inside a rectangle.
 * Breaks depend on the width given to the first, alignment on the bounds given to the second. Rows
 * hold indices, not sizes, so both steps need the same items.
 */
#include "app/ui/FlowComputation.h"

#include <cmath>
#include <limits>

namespace kv::app {

FlowResult computeFlow(std::optional<double> width, std::span<const platform::Size> items,
                       FlowSpacing spacing) {
    const double available = width.value_or(kUnspecifiedFlowWidth);
    // An unbounded width never breaks a row. Offsets and used widths are sums of what the row holds,
    // so they stay finite and exact there too (the free width of an unbounded row would swallow them).
    const bool bounded = std::isfinite(available);
    const double start = bounded ? available : std::numeric_limits<double>::max();
    const double gap = spacing.vertical.value_or(FlowSpacing::defaultSpacing);

    FlowResult result;
    std::size_t countInRow = 0;
    double used = 0; // of the current row
    double rowTop = 0;
    double tallestInRow = 0;
    std::vector<double> xOffsets;

    auto spacingBefore = [&] {
        return countInRow < 1 ? 0.0 : spacing.horizontal.value_or(FlowSpacing::defaultSpacing);
    };
    // Closes the row whose final item is `last` (inclusive) and resets the row state. With two
    // items collected and last = 1, the range is [0, 2).
    auto finishRow = [&](std::size_t last) {
        const std::size_t count = countInRow > 0 ? countInRow : 1;
        FlowRow row;
        row.begin = last + 1 - count;
        row.end = last + 1;
        row.xOffsets = std::move(xOffsets);
        row.frame = platform::Rect(0, rowTop, used, tallestInRow);
        result.rows.push_back(std::move(row));
        if (used >= result.bounds.width)
            result.bounds.width = used;
        // The gap counts from the second row on, so none trails the last: heights 30 and 10 with
        // gap 5 give 45, and the second row starts at 35.
        result.bounds.height += tallestInRow + (result.rows.size() > 1 ? gap : 0);
        rowTop = gap + tallestInRow + rowTop;
        countInRow = 0;
        tallestInRow = 0;
        xOffsets.clear();
        used = 0;
    };

    for (std::size_t i = 0; i < items.size(); ++i) {
        const double w = items[i].width;
        const double h = items[i].height;
        // The first item never breaks, so no empty row arises, and an item that is too wide still
        // gets a row. With 40 used, spacing 10 and a next width of 40, a width of 90 leaves 50 and
        // keeps it; 89 leaves 49 and wraps.
        if (i != 0 && bounded && start - used < w + spacingBefore())
            finishRow(i - 1);
        // Asked again after a possible break, because an item that opens a row has no spacing
        // before it.
        const double before = spacingBefore();
        xOffsets.push_back(used + before);
        used += w + before;
        if (h >= tallestInRow)
            tallestInRow = h;
        ++countInRow;
        if (i + 1 == items.size())
            finishRow(i);
    }
    return result;
}

std::vector<platform::Point> placeFlow(const FlowResult& flow, std::span<const platform::Size> items,
                                       const platform::Rect& bounds, FlowHorizontal horizontal,
                                       FlowVertical vertical) {
    std::vector<platform::Point> places(items.size());
    const double rowFactor = horizontal == FlowHorizontal::leading    ? 0.0
                             : horizontal == FlowHorizontal::trailing ? 1.0
                                                                      : 0.5;
    const double itemFactor = vertical == FlowVertical::top      ? 0.0
                              : vertical == FlowVertical::bottom ? 1.0
                                                                 : 0.5;
    for (const auto& row : flow.rows) {
        if (row.begin == row.end)
            continue;
        // Negative when the row is wider than the bounds: a row of 80 centred in 50 starts 15 to
        // the left of them.
        const double shift = (bounds.width() - row.frame.width()) * rowFactor;
        for (std::size_t j = row.begin; j < row.end && j < items.size(); ++j) {
            const double x = shift + row.frame.minX() + row.xOffsets[j - row.begin] + bounds.minX();
            const double y =
                row.frame.minY() + (row.frame.height() - items[j].height) * itemFactor + bounds.minY();
            places[j] = {x, y};
        }
    }
    return places;
}

} // namespace kv::app
