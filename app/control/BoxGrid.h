#pragma once
// A uniform grid over a list of rectangles that answers, for one of them, which others it may meet:
// those whose area can intersect it, or whose top-left corner lies near its own. The answer is a
// superset of the true one (the caller tests each candidate exactly), in ascending index order.

#include "platform/core/Geometry.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace kv::app {

class BoxGrid {
public:
    // cornerReach: how far apart two top-left corners may be, in each axis, and still be offered.
    BoxGrid(const std::vector<platform::Rect>& frames, double cornerReach);

    enum class Reach { overlapOrCorner, cornerOnly };
    // The indices other than `index` that may overlap it (or share its corner), ascending.
    void candidates(std::size_t index, Reach reach, std::vector<std::size_t>& out) const;

private:
    struct Cells {
        int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the area cells the rectangle covers
        int64_t cornerX = 0, cornerY = 0;       // the corner cell of its top-left corner
        bool everywhere = false;                // too large or not finite: offered to every query
        bool finite = true;
    };
    static int64_t key(int64_t x, int64_t y) { return (x << 32) ^ (y & 0xffffffff); }
    static int64_t cellOf(double v, double origin, double cell);

    std::size_t count_;
    // Area cells as wide and as tall as a typical rectangle; corner cells as large as the reach, so
    // that corners within reach lie in the same or neighbouring cells.
    double cellWidth_ = 1, cellHeight_ = 1, cornerCell_ = 1;
    double originX_ = 0, originY_ = 0;
    bool cornerReach_ = false;
    std::vector<Cells> cells_; // per rectangle
    std::vector<std::size_t> everywhere_;
    std::unordered_map<int64_t, std::vector<std::size_t>> byArea_;
    std::unordered_map<int64_t, std::vector<std::size_t>> byCorner_;
};

} // namespace kv::app
