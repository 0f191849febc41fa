#pragma once
// The page a browser window shows in front. A browser keeps the views of its other tabs in the
// window's tree, laid over one another, and gives only the front one a place on screen; its chrome
// (address bar, tab list, side panels) sits beside the page. The concept search looks in the front
// page first, so that a word of the page is never taken for the chrome's own; the general element
// query searches the window without the pages behind, which the user cannot see.

#include "agent/element/UIElement.h"

#include <optional>
#include <vector>

namespace kv::agent::Kevolax {

// The one web area of the window, not inside another, that has a place on screen with every node
// above it (the view of a hidden tab has none). None when the window shows no web area, or
// several side by side.
std::optional<UIElement> frontPage(const UIElement& window);
// The web areas of the window, not inside another, that have no place on screen: the pages of the
// tabs behind the one in front.
std::vector<UIElement> pagesBehind(const UIElement& window);

} // namespace kv::agent::Kevolax
