#pragma once
// The menus of a window's menu bar and the submenus of their items, as the toolkits lay them out in
// the tree. GTK: a title of the bar, and an item that opens a submenu, holds its items itself. Qt: the
// title or item holds the pop-up menu it opens, which holds the items. A closed menu's items (and Qt's
// closed pop-up) are not showing.

#include "agent/element/UIElement.h"

#include <optional>

namespace kv::agent {

// The menu whose items `item` shows when it opens; absent for an element that opens no submenu (a
// plain item, a title of a menu bar, anything else).
std::optional<UIElement> submenuOf(const UIElement& item);

// Whether an item of the menu is laid out on screen.
bool showsItems(const UIElement& menu);

// The title of the window's menu bar whose menu is open, found in a few small bulk reads (the bar lies
// one or two levels below the window); absent when the window has no bar within reach or no menu of it
// is open.
std::optional<UIElement> openMenuOfBar(const UIElement& window);

} // namespace kv::agent
