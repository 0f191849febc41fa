#pragma once
// Finding the live accessibility element of a stored box again: a text entry or cell below the
// page's accessibility root whose description matches the box's description.

#include "agent/element/UIElement.h"
#include "app/control/BrowserBoundingBox.h"

#include <optional>
#include <vector>

namespace kv::app {

// rootElement is the root of the tab's page tree (the tab's web-view element); absent when the tab
// or its page cannot be reached. The one candidate found, else the first of several whose frame can
// be read (preferring those whose size is within 5 % of the box's own), else nothing. Blocks on
// accessibility reads: never on the main thread.
std::optional<agent::UIElement> restoreUIElement(const BrowserBoundingBox& box,
                                                 const std::optional<agent::UIElement>& rootElement);

// The choice among the candidates of the query: the only one (whether or not its frame can be
// read), else the first of those with a readable frame, preferring one of the box's size.
std::optional<agent::UIElement> chooseRestoredElement(const std::vector<agent::UIElement>& candidates,
                                                      const BrowserBoundingBox& box);

} // namespace kv::app
