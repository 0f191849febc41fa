#pragma once
// The page a browser window shows in front. A browser keeps the views of its other tabs in the
// window's tree, laid over one another, and gives only the front one a place on screen; its chrome
// (address bar, tab list, side panels) sits beside the page. The agent's page queries look in the
// front page, so that a text field of the page is never the address bar and a button never the
// chrome's own.

#include "agent/element/UIElement.h"

#include <optional>

namespace kv::agent::Kevolax {

// The one web area of the window, not inside another, that has a place on screen with every node
// above it (the view of a hidden tab has none). None when the window shows no web area, or
// several side by side.
std::optional<UIElement> frontPage(const UIElement& window);

} // namespace kv::agent::Kevolax
