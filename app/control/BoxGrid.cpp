/*
 * Files rectangles in two hash grids, one by the area they cover and one by their top-left corner,
 * and answers a query by collecting what lies in the matching cells. The constructor first
 * measures the origin and the cell sizes over the finite frames, then files each rectangle;
 * candidates only reads the result. Rectangles not filed by area go to a common list that joins
 * each cell lookup.
 */
#include "app/control/BoxGrid.h"

#include <algorithm>
#include <cmath>

namespace kv::app {

namespace {

// A rectangle covering more cells than this is offered to every query instead.
constexpr int64_t kMaxCellsPerRect = 64;
// Cell indices stay well inside 32 bits.
constexpr double kMaxCell = 1 << 30;

bool finite(const platform::Rect& r) {
    return std::isfinite(r.minX()) && std::isfinite(r.maxX()) && std::isfinite(r.minY()) &&
           std::isfinite(r.maxY());
}

} // namespace

// Clamping can put distant rectangles in the same border cell, which adds candidates but loses
// none. With origin 10 and cell 50, the value 130 gives 2.4 and so cell 2.
int64_t BoxGrid::cellOf(double v, double origin, double cell) {
    return int64_t(std::clamp(std::floor((v - origin) / cell), -kMaxCell, kMaxCell));
}

namespace {

// Taken by value because nth_element reorders it; an even count yields the upper middle, so 10,
// 20, 30, 40 gives 30.
double median(std::vector<double> values) {
    if (values.empty())
        return 1;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The lower bound of 1 keeps cellOf from dividing by zero when typical frames have no width or
// height.
double usable(double cell) {
    return std::isfinite(cell) ? std::max(1.0, cell) : 1.0;
}

} // namespace

BoxGrid::BoxGrid(const std::vector<platform::Rect>& frames, double cornerReach)
    : count_(frames.size()), cornerReach_(cornerReach >= 0) {
    std::vector<double> widths, heights;
    bool any = false;
    for (const auto& f : frames) {
        if (!finite(f))
            continue;
        originX_ = any ? std::min(originX_, f.minX()) : f.minX();
        originY_ = any ? std::min(originY_, f.minY()) : f.minY();
        any = true;
        widths.push_back(f.width());
        heights.push_back(f.height());
    }
    cellWidth_ = usable(median(std::move(widths)));
    cellHeight_ = usable(median(std::move(heights)));
    cornerCell_ = usable(cornerReach_ ? cornerReach : 1);

    cells_.resize(frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const auto& f = frames[k];
        Cells& c = cells_[k];
        if (!finite(f)) {
            c.finite = false;
            c.everywhere = true;
            everywhere_.push_back(k);
            continue;
        }
        c.x0 = cellOf(f.minX(), originX_, cellWidth_);
        c.y0 = cellOf(f.minY(), originY_, cellHeight_);
        c.x1 = cellOf(f.maxX(), originX_, cellWidth_);
        c.y1 = cellOf(f.maxY(), originY_, cellHeight_);
        c.cornerX = cellOf(f.minX(), originX_, cornerCell_);
        c.cornerY = cellOf(f.minY(), originY_, cornerCell_);
        if (cornerReach_)
            byCorner_[key(c.cornerX, c.cornerY)].push_back(k);
        // A span of 8 by 8 cells is still filed, 9 by 8 is not; the corner entry above is made
        // either way.
        if ((c.x1 - c.x0 + 1) * (c.y1 - c.y0 + 1) > kMaxCellsPerRect) {
            c.everywhere = true;
            everywhere_.push_back(k);
            continue;
        }
        for (int64_t x = c.x0; x <= c.x1; ++x)
            for (int64_t y = c.y0; y <= c.y1; ++y)
                byArea_[key(x, y)].push_back(k);
    }
}

void BoxGrid::candidates(std::size_t index, Reach reach, std::vector<std::size_t>& out) const {
    out.clear();
    const Cells& c = cells_[index];
    // An oversized rectangle can still use its corner cell for a cornerOnly query; one that is not
    // finite has no cells.
    if (!c.finite || (reach == Reach::overlapOrCorner && c.everywhere)) {
        // It may meet anyone.
        for (std::size_t k = 0; k < count_; ++k)
            if (k != index)
                out.push_back(k);
        return;
    }
    auto take = [&](const std::unordered_map<int64_t, std::vector<std::size_t>>& cells, int64_t x,
                    int64_t y) {
        if (auto it = cells.find(key(x, y)); it != cells.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    };
    out.insert(out.end(), everywhere_.begin(), everywhere_.end());
    if (reach == Reach::overlapOrCorner)
        for (int64_t x = c.x0; x <= c.x1; ++x)
            for (int64_t y = c.y0; y <= c.y1; ++y)
                take(byArea_, x, y);
    // With origin 0 and a reach and cell of 10, corners at 9 and 19 lie in cells 0 and 1, so one
    // ring of neighbours is enough.
    if (cornerReach_)
        for (int64_t x = c.cornerX - 1; x <= c.cornerX + 1; ++x)
            for (int64_t y = c.cornerY - 1; y <= c.cornerY + 1; ++y)
                take(byCorner_, x, y);
    // A rectangle can turn up in several cells and in both grids; unique drops only adjacent
    // repeats, hence the sort first.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    out.erase(std::remove(out.begin(), out.end(), index), out.end());
}

} // namespace kv::app
