/*
 * Chooses which elements of a tree are worth keeping, by position, by engagement probability or by
 * what lies on top of them. collectEngagedElements does the filtering for two of the entry points,
 * which supply the root's frame as region and return nothing when there is none.
 * updateCoveredElement works on a finished list instead: it hit-tests the midpoints of elements
 * and replaces those lying under a group by the group.
 */
#include "agent/Kevolax/EngagementFilters.h"

#include "agent/element/DesktopApplications.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/TreeWalk.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <unordered_set>

namespace kv::agent {

namespace {

// Only the centre has to be inside, so a partly visible element can count; frames without area do
// not.
bool liesIn(const std::optional<Rect>& frame, const Rect& region) {
    return frame && frame->height() > 0 && frame->width() > 0 && region.contains(frame->center());
}

// Shared edges are allowed, so a frame holds itself.
bool holds(const Rect& outer, const Rect& inner) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
}

// Converting a double beyond the float range is undefined behaviour, so topElementAt checks the
// midpoint before its casts.
bool fitsFloat(double v) {
    return std::isfinite(v) && std::abs(v) <= double(std::numeric_limits<float>::max());
}

// Pre-order over the subtree; visit returns whether to descend into the element's children.
template <class Visit> void preOrder(const UIElement& root, Visit visit) {
    forEachBounded(root, [&](const UIElement& element, int) {
        return visit(element) ? WalkStep::descend : WalkStep::skipChildren;
    });
}

// The element on top at the midpoint of frame, through the system-wide element of its backend.
std::optional<UIElement> topElementAt(const UIElement& element, const Rect& frame) {
    if (!fitsFloat(frame.midX()) || !fitsFloat(frame.midY()))
        return std::nullopt;
    auto hit = SystemWideElement::beside(element).elementAtPosition(float(frame.midX()), float(frame.midY()));
    if (!hit || !*hit)
        return std::nullopt;
    return **hit;
}

} // namespace

// The two modes read different arguments: region mode ignores threshold, and the other mode
// ignores region.
void collectEngagedElements(const UIElement& element, bool regionMode, std::vector<UIElement>& into,
                            const Rect& region, float threshold) {
    if (regionMode) {
        preOrder(element, [&](const UIElement& e) {
            // Returning false also drops the whole subtree, so a child inside the region is lost
            // when its parent's centre is outside.
            if (!liesIn(e.frame(), region))
                return false;
            into.push_back(e);
            return true;
        });
        return;
    }
    preOrder(element, [&](const UIElement& e) {
        if (engagementProbability(e) >= threshold)
            into.push_back(e);
        else
            std::cout << "removed by engagement: " << e.overallDescription() << std::endl;
        // Descends even after a rejection, because a child may reach the threshold when its parent
        // does not.
        return true;
    });
}

namespace Kevolax {

std::vector<UIElement> getAllVisibleElements(const UIElement& root) {
    auto frame = root.frame();
    if (!frame) {
        std::cout << "Root has not frame" << std::endl;
        return {};
    }
    std::vector<UIElement> out;
    collectEngagedElements(root, true, out, *frame, 0);
    return out;
}

std::vector<UIElement> getAllElementsPruned(const UIElement& root, const PerceptionConfig& config,
                                            bool visibleOnly) {
    // The frame is required even if visibleOnly is false, although only region mode uses it.
    auto frame = root.frame();
    if (!frame)
        return {};
    std::vector<UIElement> out;
    collectEngagedElements(root, visibleOnly, out, *frame, config.PruningEngagementProbability);
    return out;
}

std::vector<std::pair<UIElement, float>> getAllElementswithEngagementScore(const UIElement& root) {
    auto region = root.frame();
    if (!region)
        return {};
    std::vector<std::pair<UIElement, float>> scored;
    // Unlike region mode, an element outside the region still has its children visited and scored.
    preOrder(root, [&](const UIElement& e) {
        if (liesIn(e.frame(), *region))
            scored.emplace_back(e, engagementProbability(e));
        return true;
    });
    // Highest score first; the stable sort keeps tree order among equal scores.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return scored;
}

std::vector<UIElement> updateCoveredElement(const std::vector<UIElement>& elements,
                                            const PerceptionConfig& config) {
    // The empty test must come first, since front() needs an element. Without a main screen the
    // result is empty, not the input list.
    if (elements.empty() || !workspace(elements.front().environment())->hasMainScreen())
        return {};
    const float threshold = config.PruningEngagementProbability;
    std::unordered_set<NodeHandle, platform::NodeHandleHash> covered;
    std::vector<UIElement> groups;
    for (const auto& element : elements) {
        // Elements already covered skip the hit test, so they do not add the same group again.
        if (covered.count(element.node()))
            continue;
        auto frame = element.frame();
        if (!frame)
            continue;
        auto top = topElementAt(element, *frame);
        if (!top || *top == element)
            continue;
        // A top element with a known role must be an AXGroup with at least two children; one whose
        // role is absent goes on without this check.
        if (auto role = top->role()) {
            if (*role != "AXGroup" || top->children().size() < 2)
                continue;
        }
        // The threshold decides only whether the group is added; elements inside its frame are
        // covered either way.
        if (engagementProbability(*top) >= threshold)
            groups.push_back(*top);
        auto groupFrame = top->frame();
        if (!groupFrame)
            continue;
        // The group's frame holds itself, so a group that is also in the input is covered too and
        // returns only through groups.
        for (const auto& other : elements)
            if (auto f = other.frame(); f && holds(*groupFrame, *f))
                covered.insert(other.node());
    }
    std::vector<UIElement> result;
    for (const auto& element : elements)
        if (!covered.count(element.node()))
            result.push_back(element);
    // Survivors keep their input order, and the groups follow in the order they were found.
    result.insert(result.end(), groups.begin(), groups.end());
    return result;
}

} // namespace Kevolax
} // namespace kv::agent
