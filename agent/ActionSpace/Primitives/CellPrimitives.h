#pragma once
// Tables that the accessibility interface shows as cell elements: the cells of a row or column,
// a cell's value and label (found by a bounded breadth-first walk of the cell's subtree, since
// the text usually sits on a descendant), the labels of cells holding given values, and one
// column below a header cell.

#include "agent/ActionSpace/Primitives/PrimitiveEnvironment.h"
#include "agent/Core/OutcomeV2.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// How many elements the value and label walks examine per cell.
inline constexpr std::size_t kCellWalkLimit = 50;

// The row's children by horizontal centre, else the column's children by vertical centre
// (stable; children without a frame go last); none without either.
std::optional<std::vector<UIElement>> GetCells(const std::optional<UIElement>& row,
                                               const std::optional<UIElement>& column);
// The first non-empty value in the cell's subtree (breadth first, at most 50 elements), else "".
std::string GetCellValue(const UIElement& cell);
// The first non-empty description in the cell's subtree, likewise.
std::string GetCellLabel(const UIElement& cell);
// The cells of the focused window, or none when the window cannot be read.
std::optional<std::vector<UIElement>> focusedWindowCells(const AgentEnvironment& environment);
std::shared_ptr<OutcomeV2> GetCellIndices(const AgentEnvironment& environment,
                                          const std::vector<std::string>& cellValues);
std::shared_ptr<OutcomeV2> GetTableColumn(const std::optional<std::string>& header,
                                          const std::optional<std::string>& index,
                                          const PrimitiveEnvironment& env);

std::optional<Value> getCellsPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> getCellValuePrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> getCellLabelPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> getCellIndicesPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);
std::optional<Value> getTableColumnPrimitive(const Dictionary& arguments, const PrimitiveEnvironment& env);

} // namespace kv::agent
