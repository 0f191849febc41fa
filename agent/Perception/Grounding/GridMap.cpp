/*
 * Sorts boxes into a grid laid over their common bounds, and hashes the element states that record
 * such positions. The constructor fixes origin and cell size and fills the cells; cellIndex() uses
 * the same origin and size, so a point and a box's midpoint map to cells alike.
 */
#include "agent/Perception/Grounding/GridMap.h"

#include "agent/Perception/Grounding/ElementDescription.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace kv::agent {

// Counts below 1 are raised to 1, so the divisions below are by at least one. With no boxes the
// grid stays without rows, so gridMaps must not be indexed unchecked.
GridMap::GridMap(const std::vector<BoundingBox>& boxes, int rowCount, int colCount)
    : rows(std::max(rowCount, 1)), cols(std::max(colCount, 1)) {
    if (boxes.empty())
        return;
    double maxX = boxes.front().frame.maxX(), maxY = boxes.front().frame.maxY();
    minX = boxes.front().frame.minX();
    minY = boxes.front().frame.minY();
    for (const auto& b : boxes) {
        minX = std::min(minX, b.frame.minX());
        minY = std::min(minY, b.frame.minY());
        maxX = std::max(maxX, b.frame.maxX());
        maxY = std::max(maxY, b.frame.maxY());
    }
    // The added 1 keeps the far edge inside the last cell and the size above zero when all boxes
    // share a point. For x from 0 to 300 in 3 columns the size is 101, so x = 300 falls in column
    // 2, not 3.
    deltaX = (maxX - minX) / cols + 1;
    deltaY = (maxY - minY) / rows + 1;
    gridMaps.assign(std::size_t(rows), std::vector<std::vector<BoundingBox>>(std::size_t(cols)));

    struct Entry {
        BoundingBox box;
        std::size_t titleLength;
    };
    auto cells = std::vector<std::vector<std::vector<Entry>>>(
        std::size_t(rows), std::vector<std::vector<Entry>>(std::size_t(cols)));
    for (const auto& box : boxes) {
        const auto col = (long long)std::trunc((box.frame.midX() - minX) / deltaX);
        const auto row = (long long)std::trunc((box.frame.midY() - minY) / deltaY);
        // Boxes without an element widen the bounds above but are not placed in a cell.
        if (!box.element)
            continue;
        // Texts carry no title here (their words are their value): an element without one enters
        // with an empty title, after the titled ones of its cell.
        const std::string title = box.element->title().value_or("");
        if ((title + box.description + box.element->overallDescription()).empty())
            continue;
        if (row < 0 || row >= rows || col < 0 || col >= cols)
            continue;
        cells[std::size_t(row)][std::size_t(col)].push_back({box, graphemeClusters(title).size()});
    }
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            auto& cell = cells[r][c];
            // Longest title first; the stable sort keeps input order among equal lengths.
            std::stable_sort(cell.begin(), cell.end(),
                             [](const Entry& a, const Entry& b) { return a.titleLength > b.titleLength; });
            for (auto& e : cell)
                gridMaps[r][c].push_back(std::move(e.box));
        }
}

// Returns row before column, though the arguments are x and then y. The result is not limited to
// the grid, so callers must check the range.
std::pair<long long, long long> GridMap::cellIndex(double x, double y) const {
    auto index = [](double q) -> long long {
        // Converting infinity or NaN to an integer is undefined, so it is caught first.
        if (!std::isfinite(q))
            return -1; // outside every cell
        return (long long)std::trunc(q);
    };
    return {index((y - minY) / deltaY), index((x - minX) / deltaX)};
}

std::size_t ElementStateHash::operator()(const ElementState& s) const {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    auto mixMap = [&](const auto& map, auto valueHash) {
        // Equal maps may iterate in different orders, so the entries are added up, which gives the
        // same sum in any order. Each key is hashed with its value.
        std::size_t sum = 0; // independent of order
        for (const auto& [k, v] : map)
            sum += std::hash<std::string>{}(k)*31 + valueHash(v);
        mix(sum);
    };
    auto str = [](const std::string& v) { return std::hash<std::string>{}(v); };
    // A missing value still mixes in a constant, so an absent row with a present column differs
    // from the reverse.
    auto optInt = [&](const std::optional<int>& v) { mix(v ? std::hash<int>{}(*v) : 0x51ed27u); };
    auto optStr = [&](const std::optional<std::string>& v) { mix(v ? str(*v) : 0x51ed28u); };
    mixMap(s.attributes, str);
    mixMap(s.parentAttributes, str);
    optInt(s.numChildren);
    optInt(s.numSibling);
    optInt(s.xRankInSiblings);
    optInt(s.yRankInSiblings);
    optStr(s.firstNonemptyAncestorDescription);
    optStr(s.firstNonemptyAncestorTitle);
    optInt(s.gridRow);
    optInt(s.gridCol);
    optStr(s.neighbors);
    optStr(s.opticalCharacters);
    mixMap(s.spatialRelations, [](SpatialRelation r) { return std::hash<int>{}(int(r)); });
    return h;
}

} // namespace kv::agent
