#pragma once
// The parent chain of one element, read as far as its callers ask and kept: the checks of one
// pointer move (scrolling clips, hit tests against the element's containers) share one walk
// instead of each reading every parent link again. Bounded in depth and stopped at a parent cycle;
// boundedAncestors reads a whole chain through it. Parents do not change while an element is
// scrolled or hovered; an element that was replaced needs a chain of its own.

#include "agent/element/UIElement.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kv::agent {

class AncestorChain {
public:
    explicit AncestorChain(UIElement element);

    const UIElement& element() const { return element_; }
    // The ancestor `steps` links above the element (0: its parent); null past the top.
    const UIElement* at(std::size_t steps);
    // other is a proper ancestor of the element.
    bool contains(const UIElement& other);
    // The role of the ancestor `steps` links above, read once (a role does not change).
    std::optional<std::string> roleAt(std::size_t steps);

private:
    // Reads one more parent link; false at the top, a repeat or the depth bound.
    bool extend();
    // The parent of the last element of the chain read so far.
    std::optional<UIElement> parentOfLast();

    UIElement element_;
    std::vector<UIElement> ancestors_;
    std::vector<std::optional<std::optional<std::string>>> roles_; // by step, once read
    std::unordered_set<NodeHandle, platform::NodeHandleHash> seen_;
    bool complete_ = false;
};

} // namespace kv::agent
