#pragma once
// The way the pointer takes to an item of an open menu. A menu bar opens the menu under whichever
// title the pointer passes over while one of its menus is open, and a submenu closes when the pointer
// leaves the item that opened it: a straight line from the menu's title to an upper item that lies
// under the next title (a menu wider than its title) opens that title's menu instead. The pointer
// first goes into the menu the shortest way, straight down from its title or straight across from
// the item that opened it, and then to the item, inside the menu.

#include "agent/element/AncestorChain.h"
#include "platform/core/Geometry.h"

#include <optional>

namespace kv::agent {

// Where the pointer enters `menu` (the frame of its items) on its way from `pointer`: the nearest
// point a few pixels inside; absent when the pointer is inside already or the menu has no area.
std::optional<platform::Point> entryIntoMenu(platform::Point pointer, const platform::Rect& menu);

// The frame of the items of the open menu the chain's element is an item of (the frame all its
// showing sibling items share); absent for an element that is no item of a menu, or a title of a menu
// bar.
std::optional<platform::Rect> openMenuFrame(AncestorChain& chain);

} // namespace kv::agent
