/*
 * Relates elements, points and frames to the rows and columns of a table. tableCellPlace climbs
 * from an element through its parents to find its cell and table, and inCellLine tests a point
 * against that pair. cellsUnderHeader needs no elements, only frames.
 */
#include "agent/Perception/Grounding/TableCells.h"

#include "agent/element/ElementEnums.h"

namespace kv::agent {

namespace {

// Text nested deeper than this under its cell (spans in divs in a cell) is not looked through.
constexpr int kMaxCellDepth = 12;
// Adjacent cells share their border line.
constexpr double kBorder = 1.5;

bool isOfRole(const UIElement& element, Role role) {
    return element.role() == std::optional<std::string>(toAX(role));
}

// Stops the climb at the page or window, so that a table lying outside it is not taken for the
// element's own.
bool endsSearch(const UIElement& element) {
    return isOfRole(element, Role::webArea) || isOfRole(element, Role::window) ||
           isOfRole(element, Role::application);
}

} // namespace

bool isColumnHeader(const UIElement& element) {
    return isOfRole(element, Role::button) && element.subrole() == std::optional<std::string>("AXSortButton");
}

std::optional<TableCellPlace> tableCellPlace(const UIElement& element) {
    std::optional<UIElement> cell, below;
    std::optional<UIElement> at = element;
    // The element itself is step 0, so the table must be at most eleven parents up.
    for (int depth = 0; at && depth < kMaxCellDepth && !endsSearch(*at); ++depth) {
        if (isOfRole(*at, Role::table)) {
            // A table reached before any cell, as when the element is the table itself, gives no
            // place.
            auto cellFrame = cell ? cell->frame() : std::nullopt;
            auto tableFrame = at->frame();
            if (!cellFrame || !tableFrame)
                return std::nullopt;
            return TableCellPlace{*cellFrame, *tableFrame};
        }
        // The first cell met on the way up is kept, so the innermost one wins.
        if (!cell && (isOfRole(*at, Role::cell) || isColumnHeader(*at)))
            cell = at;
        // With no cell by the time a row is reached, the row's child just climbed from stands in
        // for it; this needs below to be updated only afterwards.
        if (!cell && below && isOfRole(*at, Role::row))
            cell = below;
        below = at;
        at = at->parent();
    }
    return std::nullopt;
}

bool inCellLine(SpatialRelation relation, Point point, const TableCellPlace& place) {
    if (!place.table.contains(point))
        return false;
    switch (relation) {
    case SpatialRelation::sameRow:
        return place.cell.minY() <= point.y && point.y <= place.cell.maxY();
    case SpatialRelation::sameColumn:
        return place.cell.minX() <= point.x && point.x <= place.cell.maxX();
    default:
        return false;
    }
}

std::vector<std::size_t> cellsUnderHeader(const Rect& header, const std::vector<Rect>& cells) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Rect& cell = cells[i];
        if (cell.width() <= 0 || cell.height() <= 0)
            continue;
        // The centre decides the column: under a header from 100 to 300, a cell from 100 to 520
        // has its centre at 310 and is left out. With the header's bottom at 80, a cell top of 79
        // still passes, since the limit is 78.5.
        if (header.minX() <= cell.midX() && cell.midX() <= header.maxX() &&
            cell.minY() >= header.maxY() - kBorder)
            out.push_back(i);
    }
    return out;
}

} // namespace kv::agent
