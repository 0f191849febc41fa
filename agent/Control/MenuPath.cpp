#include "agent/Control/MenuPath.h"

#include <algorithm>

namespace kv::agent {
namespace {

using platform::Point;
using platform::Rect;

// How far inside the menu the pointer enters it, so that rounding never leaves it on the edge.
constexpr double kEntryInset = 4;
// A menu with more items is read no further: its frame is not looked for.
constexpr std::size_t kMaxMenuItems = 64;

bool isMenuItemRole(const std::optional<std::string>& role) {
    return role == "AXMenuItem" || role == "AXMenu";
}

bool isMenuRole(const std::optional<std::string>& role) {
    return role == "AXMenu" || role == "AXMenuBarItem" || role == "AXMenuItem";
}

} // namespace

std::optional<Point> entryIntoMenu(Point pointer, const Rect& menu) {
    if (menu.width() <= 0 || menu.height() <= 0 || menu.contains(pointer))
        return std::nullopt;
    const double insetX = std::min(kEntryInset, menu.width() / 2);
    const double insetY = std::min(kEntryInset, menu.height() / 2);
    return Point{std::clamp(pointer.x, menu.minX() + insetX, menu.maxX() - insetX),
                 std::clamp(pointer.y, menu.minY() + insetY, menu.maxY() - insetY)};
}

std::optional<Rect> openMenuFrame(AncestorChain& chain) {
    const UIElement& element = chain.element();
    if (!isMenuItemRole(element.role()) || !isMenuRole(chain.roleAt(0)))
        return std::nullopt;
    const UIElement* menu = chain.at(0);
    if (!menu)
        return std::nullopt;
    const auto items = menu->children();
    if (items.size() > kMaxMenuItems)
        return std::nullopt;
    std::optional<Rect> frame;
    for (const auto& item : items) {
        if (!isMenuItemRole(item.role()))
            continue;
        const auto own = item.frame();
        if (own && own->width() > 0 && own->height() > 0)
            frame = frame ? frame->unionWith(*own) : *own;
    }
    return frame;
}

} // namespace kv::agent
