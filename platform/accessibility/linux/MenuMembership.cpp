#include "platform/accessibility/linux/MenuMembership.h"

#include <vector>

namespace kv::platform {
namespace {

// Deeper trees are cut off here: what lies below is taken as no menu's.
constexpr std::size_t kMaxDepth = 256;

bool isMenu(AtspiRole role) {
    return role == ATSPI_ROLE_MENU || role == ATSPI_ROLE_POPUP_MENU;
}

} // namespace

bool MenuMembership::insideMenu(const NodeHandle& node) {
    // Up from the node to the first ancestor whose answer is known, a menu, or the top of the read.
    std::vector<NodeHandle> passed;
    NodeHandle current = node;
    bool inside = false;
    for (std::size_t depth = 0; depth < kMaxDepth; ++depth) {
        if (auto known = known_.find(current); known != known_.end()) {
            inside = known->second;
            break;
        }
        const auto facts = lookup_(current);
        if (facts && facts->role == ATSPI_ROLE_POPUP_MENU) {
            passed.push_back(current);
            inside = true;
            break;
        }
        if (!facts || facts->parent.isNull() || facts->parent == current)
            break;
        passed.push_back(current);
        const auto parent = lookup_(facts->parent);
        if (parent && isMenu(parent->role)) {
            inside = true;
            break;
        }
        current = facts->parent;
    }
    for (const auto& n : passed)
        known_[n] = inside;
    return inside;
}

} // namespace kv::platform
