/*
 * Walks parent links upward from one element on demand and keeps what it reads. at() drives the
 * walk: it calls extend() until the asked step exists, and extend() gets the next candidate from
 * parentOfLast(), then accepts it or closes the chain for good. Roles arrive as a by-product of
 * reading the next link, and roleAt() makes a request of its own just for a role that has not come
 * in that way.
 */
#include "agent/element/AncestorChain.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/element/TreeWalk.h"

namespace kv::agent {

// seen_ starts with the element's own node, so a cycle leading back to the element also stops. It
// reads element_, declared before it, because the parameter has been moved from by then.
AncestorChain::AncestorChain(UIElement element) : element_(std::move(element)), seen_{element_.node()} {}

std::optional<UIElement> AncestorChain::parentOfLast() {
    if (ancestors_.empty())
        return element_.parent();
    const UIElement& below = ancestors_.back();
    // These elements go through parent(), since the direct attribute read below would bypass its
    // handling of them.
    if (below.hasBackup() || below.estrangedParent())
        return below.parent();
    // An ancestor's role is read with its parent link: one request for both. Walks up a chain
    // mostly ask for the roles on the way (the clipping containers, the window).
    static const std::vector<std::string> parentAndRole{"AXParent", "AXRole"};
    auto read = below.backendPtr()->attributes(below.node(), parentAndRole);
    // The role belongs to the element being left, not to the parent found: with row and list in
    // the chain, step is 1 and the role stored is the list's.
    const std::size_t step = ancestors_.size() - 1;
    if (roles_.size() <= step)
        roles_.resize(step + 1);
    // The outer optional means "was read", the inner one holds the role. An absent role is stored
    // as read but empty, so it is not requested again.
    if (!roles_[step] && read.size() == 2) {
        const std::string* role = read[1] ? read[1]->as<std::string>() : nullptr;
        roles_[step] = role ? std::optional<std::string>(*role) : std::nullopt;
    }
    const NodeHandle* node = !read.empty() && read[0] ? read[0]->as<NodeHandle>() : nullptr;
    if (!node || node->isNull())
        return std::nullopt;
    return UIElement(below.backendPtr(), below.environmentPtr(), *node);
}

bool AncestorChain::extend() {
    if (complete_)
        return false;
    auto parent = parentOfLast();
    // The bound is tested after the read, so a chain holds at most kMaxWalkDepth ancestors.
    if (!parent || int(ancestors_.size()) >= kMaxWalkDepth) {
        complete_ = true;
        return false;
    }
    if (!seen_.insert(parent->node()).second) {
        actionSpaceLogger().debug("Ancestor walk stopped at a parent cycle");
        complete_ = true;
        return false;
    }
    ancestors_.push_back(std::move(*parent));
    return true;
}

const UIElement* AncestorChain::at(std::size_t steps) {
    while (ancestors_.size() <= steps)
        if (!extend())
            return nullptr;
    // The pointer goes into a vector that later steps may reallocate, so it holds only until the
    // chain grows.
    return &ancestors_[steps];
}

std::optional<std::string> AncestorChain::roleAt(std::size_t steps) {
    const UIElement* ancestor = at(steps);
    if (!ancestor)
        return std::nullopt;
    if (roles_.size() <= steps)
        roles_.resize(steps + 1);
    if (!roles_[steps])
        roles_[steps] = ancestor->role();
    return *roles_[steps];
}

bool AncestorChain::contains(const UIElement& other) {
    for (std::size_t i = 0;; ++i) {
        const UIElement* ancestor = at(i);
        if (!ancestor)
            return false;
        if (*ancestor == other)
            return true;
    }
}

} // namespace kv::agent
