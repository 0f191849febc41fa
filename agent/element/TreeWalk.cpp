/*
 * Carries the non-template parts of the bounded tree walks: a guard admits elements one by one,
 * and helpers fetch an element's children or gather its ancestors.
 */
#include "agent/element/TreeWalk.h"

#include "agent/Utilities/CustomLogger.h"
#include "agent/element/AncestorChain.h"

namespace kv::agent {

WalkGuard::~WalkGuard() {
    if (hitBound_)
        actionSpaceLogger().debug("Tree walk stopped at a bound (cycle, depth " + std::to_string(maxDepth_) +
                                  " or " + std::to_string(maxNodes_) + " elements); partial result kept");
}

// Both limits are tested before the insert, so an element refused for its depth is not recorded
// and may still be entered by a shorter path. With maxDepth 1, depth 1 passes and depth 2 is
// refused.
bool WalkGuard::enter(const UIElement& element, int depth) {
    if (depth > maxDepth_ || visited_.size() >= maxNodes_) {
        hitBound_ = true;
        return false;
    }
    if (!visited_.insert(element.node()).second) {
        hitBound_ = true;
        return false;
    }
    return true;
}

std::vector<UIElement> walkChildren(const UIElement& element, WalkChildren source) {
    if (source == WalkChildren::snapshotFirst)
        return element.children();
    auto kids = element.arrayAttribute(Attribute::children);
    if (!kids || !*kids)
        return {};
    return std::move(**kids);
}

std::vector<UIElement> boundedAncestors(const UIElement& element) {
    AncestorChain chain(element);
    std::vector<UIElement> out;
    for (std::size_t i = 0; const UIElement* ancestor = chain.at(i); ++i)
        out.push_back(*ancestor);
    return out;
}

} // namespace kv::agent
