#pragma once
// Which nodes of a read lie in a menu's pop-up: a pop-up menu, the items of a menu (a title of a menu
// bar, an item that opens a submenu, a pop-up menu) and everything below them. A toolkit draws them in a
// pop-up window of their own and reports their window coordinates against that pop-up, not against the window
// that holds the menu's title; their frames are read in screen coordinates instead.

#include "platform/accessibility/AccessibilityBackend.h"
#include "platform/accessibility/linux/AtspiMapping.h"

#include <functional>
#include <optional>
#include <unordered_map>

namespace kv::platform {

class MenuMembership {
public:
    struct Known {
        NodeHandle parent;
        AtspiRole role = ATSPI_ROLE_INVALID;
    };
    // What the read knows of a node; absent for one it does not hold.
    using Lookup = std::function<std::optional<Known>(const NodeHandle&)>;

    explicit MenuMembership(Lookup lookup) : lookup_(std::move(lookup)) {}

    // The node is a pop-up menu, or a menu is an ancestor of it. Each node's answer is kept for the nodes
    // below it.
    bool insideMenu(const NodeHandle& node);

private:
    Lookup lookup_;
    std::unordered_map<NodeHandle, bool, NodeHandleHash> known_;
};

} // namespace kv::platform
