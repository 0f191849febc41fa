#pragma once
// The key the general element query gives an element without a label of its own, and the text on an
// element's left in its row that the key is made of.

#include "agent/element/UIElement.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// The key the general element query gives an element without a label of its own: the description of
// the nearest text on its left in its row, with the element's role word in place of the text's
// ("textfield text Name" beside the text "Name"). Absent without such a text. The pointer is not moved.
std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                     const std::vector<UIElement>& among);

// The static text nearest the element's centre among those left of it in its row: the elements'
// boxes laid on a grid of 100 columns and as many rows as the element's height fits into the main
// screen's height; the text in the row's cells left of the element's cell. Absent when the element
// is not among them or lies in the first column.
std::optional<UIElement> gridLabelOnTheLeft(const UIElement& element, const std::vector<UIElement>& among);

} // namespace kv::agent
