#pragma once
// Element boxes laid onto a grid of rows and columns over the rectangle they span. Each cell
// holds the element boxes whose midpoints fall into it (element boxes with some text), longest
// title first. Also the declared-only records ElementState and MinimumDescriptionLength.

#include "agent/Kevolax/BoundingBox.h"
#include "agent/Kevolax/SpatialRelation.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

class GridMap {
public:
    // rows and cols below 1 are raised to 1 (a grid needs at least one cell).
    GridMap(const std::vector<BoundingBox>& boxes, int rows, int cols);

    std::vector<std::vector<std::vector<BoundingBox>>> gridMaps;
    int rows = 0;
    int cols = 0;
    double minX = 0;
    double minY = 0;
    double deltaX = 1;
    double deltaY = 1;

    // (row, column) of the cell holding the point; not clamped (callers check the range).
    std::pair<long long, long long> cellIndex(double x, double y) const;
};

// An element's accessibility context as a box may carry it. Nothing fills it yet.
struct ElementState {
    std::map<std::string, std::string> attributes;
    std::map<std::string, std::string> parentAttributes;
    std::optional<int> numChildren;
    std::optional<int> numSibling;
    std::optional<int> xRankInSiblings;
    std::optional<int> yRankInSiblings;
    std::optional<std::string> firstNonemptyAncestorDescription;
    std::optional<std::string> firstNonemptyAncestorTitle;
    std::optional<int> gridRow;
    std::optional<int> gridCol;
    std::optional<std::string> neighbors;
    std::optional<std::string> opticalCharacters;
    std::map<std::string, SpatialRelation> spatialRelations;

    friend bool operator==(const ElementState&, const ElementState&) = default;
};

struct ElementStateHash {
    std::size_t operator()(const ElementState& state) const;
};

// Boxes and their grid, for description-length searches.
class MinimumDescriptionLength {
public:
    std::vector<BoundingBox> boxes;
    std::optional<GridMap> grid;
};

} // namespace kv::agent
