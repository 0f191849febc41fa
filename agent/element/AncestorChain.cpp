#include "agent/element/AncestorChain.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/element/TreeWalk.h"

namespace kv::agent {

AncestorChain::AncestorChain(UIElement element) : element_(std::move(element)), seen_{element_.node()} {}

bool AncestorChain::extend() {
    if (complete_)
        return false;
    const UIElement& below = ancestors_.empty() ? element_ : ancestors_.back();
    auto parent = below.parent();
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
