#pragma once
// Bounds for every walk over an accessibility tree. Trees from other applications can hold
// cycles (broken parent links, re-parented sockets), so each walk keeps a visited set on element
// identity, a depth bound and a node cap; on a bound it keeps what it found and logs one line.

#include "agent/element/UIElement.h"

#include <concepts>
#include <cstddef>
#include <deque>
#include <unordered_set>
#include <utility>
#include <vector>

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

// What a visitor of forEachBounded asks for after seeing an element.
enum class WalkStep {
    descend,      // go on into its children
    skipChildren, // leave its subtree out
    stop,         // end the walk
};

// Where a walk reads an element's children: through the element's snapshot when it has one
// (UIElement::children), or always from the live tree.
enum class WalkChildren { snapshotFirst, live };

struct WalkOptions {
    int maxDepth = kMaxWalkDepth;
    std::size_t maxNodes = kMaxWalkNodes;
    WalkChildren children = WalkChildren::snapshotFirst;
};

std::vector<UIElement> walkChildren(const UIElement& element, WalkChildren source);

// Pre-order, depth first, children in their order; root at depth 0, guarded by a WalkGuard
// (an element met again, one deeper than maxDepth or one past the node cap is not visited).
// Each element starts from a copy of its parent's state as the parent's visit left it; the
// visitor is called as visit(element, depth, state) and returns a WalkStep.
template <class State, class Visit>
requires std::invocable<Visit&, const UIElement&, int, State&>
void forEachBounded(const UIElement& root, State rootState, Visit&& visit, const WalkOptions& options = {}) {
    struct Item {
        UIElement element;
        int depth;
        State state;
    };
    std::vector<Item> stack;
    stack.push_back({root, 0, std::move(rootState)});
    WalkGuard guard(options.maxDepth, options.maxNodes);
    while (!stack.empty()) {
        Item item = std::move(stack.back());
        stack.pop_back();
        if (!guard.enter(item.element, item.depth))
            continue;
        const WalkStep step = visit(std::as_const(item.element), item.depth, item.state);
        if (step == WalkStep::stop)
            return;
        if (step == WalkStep::skipChildren)
            continue;
        auto kids = walkChildren(item.element, options.children);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back({std::move(*it), item.depth + 1, item.state});
    }
}

// The same without a state: visit(element, depth) returns a WalkStep.
template <class Visit>
requires std::invocable<Visit&, const UIElement&, int>
void forEachBounded(const UIElement& root, Visit&& visit, const WalkOptions& options = {}) {
    struct None {};
    forEachBounded(
        root, None{}, [&](const UIElement& element, int depth, None&) { return visit(element, depth); },
        options);
}

// Level order (breadth first), children in their order; root at depth 0, guarded like
// forEachBounded. visit(element, depth) returns a WalkStep; skipChildren leaves the element's
// children out of the queue.
template <class Visit>
requires std::invocable<Visit&, const UIElement&, int>
void forEachBreadthFirst(const UIElement& root, Visit&& visit, const WalkOptions& options = {}) {
    std::deque<std::pair<UIElement, int>> queue;
    queue.emplace_back(root, 0);
    WalkGuard guard(options.maxDepth, options.maxNodes);
    while (!queue.empty()) {
        auto [element, depth] = std::move(queue.front());
        queue.pop_front();
        if (!guard.enter(element, depth)) {
            if (guard.exhausted())
                return;
            continue;
        }
        const WalkStep step = visit(std::as_const(element), depth);
        if (step == WalkStep::stop)
            return;
        if (step == WalkStep::skipChildren)
            continue;
        for (auto& child : walkChildren(element, options.children))
            queue.emplace_back(std::move(child), depth + 1);
    }
}

// Follows `parent` links from element (not included), nearest first, stopping at a repeat or the
// depth bound.
std::vector<UIElement> boundedAncestors(const UIElement& element);

} // namespace kv::agent
