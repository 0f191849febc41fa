#pragma once
// The flow of GridFlowLayout: items at their ideal sizes left to right, a new row when the next item
// does not fit (strictly: an exact fit stays), rows and items aligned afterwards.

#include "platform/core/Geometry.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kv::app {

struct FlowRow {
    std::size_t begin = 0; // indices [begin, end)
    std::size_t end = 0;
    std::vector<double> xOffsets; // per item, from the row's left edge
    platform::Rect frame;         // x 0, y the row's top, the used width, the tallest item
};

struct FlowResult {
    platform::Size bounds;
    std::vector<FlowRow> rows;
};

struct FlowSpacing {
    std::optional<double> horizontal; // none: defaultSpacing
    std::optional<double> vertical;   // none: defaultSpacing
    static constexpr double defaultSpacing = 8;
};

// An unspecified width.
inline constexpr double kUnspecifiedFlowWidth = 10;

// width: the available width; none for an unspecified one (10); infinity for an unbounded one
// (everything in one row).
FlowResult computeFlow(std::optional<double> width, std::span<const platform::Size> items,
                       FlowSpacing spacing);

enum class FlowHorizontal { leading, center, trailing };
enum class FlowVertical { top, center, bottom };

// The top-left corner of every item placed in `bounds`: rows aligned against the width of bounds,
// items within their row's height.
std::vector<platform::Point> placeFlow(const FlowResult& flow, std::span<const platform::Size> items,
                                       const platform::Rect& bounds, FlowHorizontal horizontal,
                                       FlowVertical vertical);

} // namespace kv::app
