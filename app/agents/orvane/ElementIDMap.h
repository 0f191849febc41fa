#pragma once
// The numbered page elements of one observation step (id → box) and the operations the planning
// agent runs on them: annotating planned code with the elements it clicks, and three small reads.
//
// Annotated code is stored in trajectories that saved actions replay, so nothing a page controls
// reaches it as code: an element's description goes in as a JSON-escaped string literal, and only the
// parenthesised id that was looked up is replaced.

#include "app/control/BrowserBoundingBox.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

using ElementIDMap = std::map<long long, BrowserBoundingBox>;

// For each line that contains "click": the first parenthesised run of decimal digits "(n)" that names
// an entry of the map becomes ("<description>") (a JSON string literal), and the line gets the tail
// "//id: n, frame: (x, y, width, height)" followed by the box's type name unless it is UIElement.
// Lines without such an id (or whose id is not in the map) stay as they are. Lines are split and
// joined at "\n".
std::string substituteElementIDsInCode(const std::string& code, const ElementIDMap& ids);

// A number of a frame as the annotation writes it: the fraction part always shown (30 → "30.0").
std::string frameNumberText(double value);

// The largest id; none for an empty map.
std::optional<long long> maxElementID(const ElementIDMap& ids);
// The description of every box, in the map's order.
std::vector<std::string> elementDescriptions(const ElementIDMap& ids);
// Whether text contains at least one of the needles (false for none).
bool containsAnyOf(const std::string& text, const std::vector<std::string>& needles);

// Entries of `marks` replace those of `ids` with the same id; the others are added.
void mergeElementIDs(ElementIDMap& ids, const ElementIDMap& marks);

} // namespace kv::app
