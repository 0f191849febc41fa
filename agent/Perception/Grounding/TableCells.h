#pragma once
// Tables as grounding reads them. A column header (a page's <th>, an item view's sort button) names
// the cells of its column, as a label names the field beside it: "the price in the row of Tea" is the
// cell under "Price" in Tea's row. And a relation to an element of a table cell ("in the row of Tea",
// "in the column of Quantity") holds for what lies in that cell's row or column of the table, however
// each cell aligns its content (a price left-aligned under a wide header, a field at the top of a
// tall row).

#include "agent/Kevolax/SpatialRelation.h"
#include "agent/element/UIElement.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kv::agent {

// A table's column header.
bool isColumnHeader(const UIElement& element);

// The cell an element of a table lies in, and the table.
struct TableCellPlace {
    Rect cell;
    Rect table;
};

// The cell that holds the element (the element itself when it is one: a cell, a column header, or any
// child of a table row, such as a page's row header) and its table, both with a frame. Absent outside
// a table cell.
std::optional<TableCellPlace> tableCellPlace(const UIElement& element);

// For sameRow and sameColumn: the point lies inside the table, between the cell's top and bottom
// edges (sameRow) or its left and right edges (sameColumn). False for every other relation.
bool inCellLine(SpatialRelation relation, Point point, const TableCellPlace& place);

// Of the cell frames, the indices of the cells in the header's column below it: their centre between
// the header's left and right edges, their top no higher than the header's bottom (a pixel of a
// shared border aside). In the order given.
std::vector<std::size_t> cellsUnderHeader(const Rect& header, const std::vector<Rect>& cells);

} // namespace kv::agent
