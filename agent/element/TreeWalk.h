#pragma once
// Bounds for every walk over an accessibility tree. Trees from other applications can hold
// cycles (broken parent links, re-parented sockets), so each walk keeps a visited set on element
// identity, a depth bound and a node cap; on a bound it keeps what it found and logs one line.

#include "agent/element/UIElement.h"

#include <cstddef>
#include <unordered_set>

namespace kv::agent {

inline constexpr int kMaxWalkDepth = 256;
inline constexpr std::size_t kMaxWalkNodes = 100000;

class WalkGuard {
public:
    explicit WalkGuard(int maxDepth = kMaxWalkDepth, std::size_t maxNodes = kMaxWalkNodes)
        : maxDepth_(maxDepth), maxNodes_(maxNodes) {}
    ~WalkGuard();
    WalkGuard(const WalkGuard&) = delete;
    WalkGuard& operator=(const WalkGuard&) = delete;

    // False when the element was met before, lies deeper than the bound, or the cap is reached.
    bool enter(const UIElement& element, int depth);
    bool exhausted() const { return visited_.size() >= maxNodes_; }
    bool seen(const UIElement& element) const { return visited_.count(element.node()) > 0; }

private:
    int maxDepth_;
    std::size_t maxNodes_;
    std::unordered_set<NodeHandle, platform::NodeHandleHash> visited_;
    bool hitBound_ = false;
};

// Follows `parent` links from element (not included), nearest first, stopping at a repeat or the
// depth bound.
std::vector<UIElement> boundedAncestors(const UIElement& element);

} // namespace kv::agent
