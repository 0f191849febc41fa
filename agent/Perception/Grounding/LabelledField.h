#pragma once
// Fields that a form names only by the text beside them: a label without an association to its
// field (no relation, so the field itself has no name), laid out to the field's left on its row or
// right above it. Grounding lets such a field stand for the concept its label names.

#include "agent/element/UIElement.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::agent {

// A text field, text area, combo box or search field without a name of its own (title, description
// and placeholder all empty).
bool isUnnamedField(const UIElement& element);

// Whether the containers around a label and a field let the label name the field: the nearest list,
// menu or control holding the label holds the field as well (an entry of a suggestion list names no
// field outside the list), the nearest scroll area holding the field holds the label (an editor
// scrolled in a pane of its own is named by nothing in the next pane), and the nearest container
// holding both is no split pane (a side pane's text names nothing in the pane beside it).
bool labelCanNameField(const UIElement& label, const UIElement& field);

// A label's text names the concept: the same words, once a colon that ends the label is left out
// ("Name:" names "Name").
bool labelNames(std::string_view labelText, std::string_view conceptText);

// Of the field frames, the index of the one a label at `label` names: on the label's row and starting
// at or right of its middle, or starting below it within two label heights and overlapping it
// horizontally; the nearest of those (by the gap from the label). Absent when none lies there.
std::optional<std::size_t> fieldBesideLabel(const Rect& label, const std::vector<Rect>& fields);

} // namespace kv::agent
