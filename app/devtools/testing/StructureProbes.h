#pragma once
// The texts of the page-structure probes: "Special Action"'s comparison of the page's HTML with
// its accessibility tree, and the lines "Inspect Webview" shows for a tab's page element.
#include "agent/element/UIElement.h"
#include "app/control/perception/SimpleElement.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// "HTML: 12 vs A11y: 40".
std::string htmlVersusAccessibilityLine(std::size_t htmlCount, std::size_t accessibilityCount);

// For every entry of the page's element descriptions that is [text, x, y, width, height]:
// "Description: <text>" and "Frame: (x, y, width, height)", numbers with at least one fractional
// digit. Entries of any other shape give nothing.
std::vector<std::string> elementDescriptionLines(const nlohmann::json& entries);

// The two inspect lines of a page element: "<prefix>: <dump>" of the element and "<prefix>
// Parent: <dump>" of its parent, "N/A" where there is none.
std::vector<std::string> inspectLines(std::string_view prefix,
                                      const std::optional<agent::UIElement>& element);

// The element's role, subrole, description, title, value and frame as one line; a password field's
// value is left out. An element whose attributes cannot be read gives "<invalid element>".
std::string attributeDump(const agent::UIElement& element);

// An element of the simple element list: its three attributes and its box.
std::string simpleElementText(const SimpleElement& element);

} // namespace kv::app
