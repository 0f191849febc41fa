/*
 * Decides whether a point on an element can be seen in the focused window, and finds the elements
 * around the pointer. The visibility test goes from the window to the element's height to the
 * nearest clipping container, stopping at the first failure, and returns a region that shows how
 * far it got. Parents are read through an AncestorChain, so a caller that keeps the chain can use
 * it for further checks.
 */
#include "agent/Perception/Grounding/FocusedWindow.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/element/AncestorChain.h"
#include "agent/element/GroundingServices.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

namespace kv::agent {

using platform::toString;

namespace {

// The frame of the nearest ancestor that clips what it shows (a scroll area, table, list or web area)
// and lies within the window. Reads the parents only up to that ancestor, each one's role, and the
// frame of those in a clipping role only: this runs on every pointer move.
std::optional<Rect> clippingContainerFrame(AncestorChain& chain, const Rect& window) {
    // Goes outward from the nearest ancestor; at() returns null past the last one, which ends the
    // loop.
    for (std::size_t i = 0; const UIElement* candidate = chain.at(i); ++i) {
        // The role first: it is one read, and only the few clipping roles need their frame read.
        auto role = chain.roleAt(i);
        auto known = role ? roleFromAX(*role) : std::nullopt;
        if (!known || !(*known == Role::scrollArea || *known == Role::table || *known == Role::list ||
                        *known == Role::webArea))
            continue;
        // A container that reaches past the window on any side is passed over and the search goes
        // on outward, so the region returned never extends beyond the window.
        auto frame = candidate->frame();
        if (frame && frame->height() > 1 && frame->minX() >= window.minX() &&
            frame->maxX() <= window.maxX() && frame->minY() >= window.minY() &&
            frame->maxY() <= window.maxY())
            return frame;
    }
    return std::nullopt;
}

} // namespace

// The chain made here lasts for this call only; callers that test the same element repeatedly
// should keep their own and use the other overload.
std::pair<bool, std::optional<Rect>> checkInFocusedWindow(const UIElement& element, Point point) {
    AncestorChain chain(element);
    return checkInFocusedWindow(chain, point);
}

std::pair<bool, std::optional<Rect>> checkInFocusedWindow(AncestorChain& chain, Point point,
                                                          std::optional<Rect> elementFrame) {
    const UIElement& element = chain.element();
    auto window = mainWindowFrame(element.environment());
    if (!window) {
        llm::printLine("Failed to get focused window");
        return {false, std::nullopt};
    }
    const Rect& w = *window;
    // The x test comes first and returns no region, while the failures after it return the window
    // or the container. A caller can therefore tell a point beside the window from one that is
    // level with it sideways but hidden. Points exactly on the left or right edge count as
    // outside.
    if (!(point.x > w.minX() && point.x < w.maxX())) {
        llm::printLine("Focused window " + toString(w) + " does not contain the x-coordinate of point " +
                       toString(point));
        return {false, std::nullopt};
    }
    // The frame is read only when the caller gave none. An element without a frame passes this
    // test; one of height 1 does not.
    if (auto frame = elementFrame ? elementFrame : element.frame(); frame && frame->height() < 2) {
        llm::printLine("Height of element frame " + toString(*frame) +
                       " implies it is not contained in focused window " + toString(w));
        return {false, w};
    }
    // The x-coordinate is already known to be inside, so what fails here is the vertical position.
    if (!w.contains(point)) {
        llm::printLine("Focused window " + toString(w) + " does not contain point " + toString(point));
        return {false, w};
    }
    auto s = clippingContainerFrame(chain, w);
    if (!s)
        return {true, w};
    llm::systemLog("ScrollArea element frame: " + toString(*s) + " | point: " + toString(point));
    const Rect inset = s->insetBy(1, 1);
    // The one-unit margin rejects points on the container's border: with edges at 100 and 300, the
    // accepted span runs from 101 to 299. The size tests also reject a container 3 units high,
    // whose inset is only 1.
    if (inset.contains(point) && inset.height() > 1 && inset.width() > 1) {
        llm::printLine("ScrollArea with buffer 1.0 contains point");
        return {true, inset};
    }
    // On failure the full container is returned, not the inset one.
    return {false, *s};
}

std::vector<UIElement>
getElemsFromGroupAroundCursor(const AgentEnvironment& environment, std::optional<HitAt>* found,
                              const std::shared_ptr<platform::AccessibilityBackend>& reader) {
    llm::printLine("Trying getElemsFromGroupAroundCursor");
    auto devices = groundingDevices(environment);
    auto pointer = devices->pointerLocation();
    if (!pointer)
        return {};
    auto hit = SystemWideElement::of(environment).elementAtPosition(float(pointer->x), float(pointer->y));
    if (!hit || !*hit)
        return {};
    // Stored before the parent is read, so the caller has the hit even when the list comes back
    // empty.
    if (found)
        *found = HitAt{*pointer, **hit};
    llm::printLine("system wide element: " + (*hit)->node().debugText());
    // Same node and environment, but the reads below go through the caller's backend.
    const UIElement under = reader ? UIElement(reader, (*hit)->environmentPtr(), (*hit)->node()) : **hit;
    auto parent = under.elementAttribute(Attribute::parent);
    if (!parent || !*parent)
        return {};
    auto children = (*parent)->children();
    for (const auto& child : children)
        llm::printLine("child of system wide element: " + child.node().debugText());
    return children;
}

void collectWebContentElements(const UIElement& element, bool insideWebContent,
                               std::vector<UIElement>& into) {
    // The element layer's default services hold the one implementation of this walk.
    GroundingServices base;
    base.collectWebContentElements(element, insideWebContent, into);
}

} // namespace kv::agent
