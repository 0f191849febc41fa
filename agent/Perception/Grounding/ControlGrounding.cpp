/*
 * Finds the focused element through the frontmost application, and tests a point first against the
 * focused window, then against the nearest scrolling ancestor of the element. A refusal carries
 * the rectangle to scroll in, or none where scrolling is ruled out. One shared default object
 * serves the environments that hold no grounding of their own.
 */
#include "agent/Perception/Grounding/ControlGrounding.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/ScreenManager.h"
#include "llm/Log.h"

namespace kv::agent {
namespace {

using llm::printLine;

} // namespace

std::optional<UIElement> ControlGrounding::getFocusedUIElement(const AgentEnvironment& environment) {
    auto app = Kevolax::getFrontmostAppElement(environment);
    if (!app)
        return std::nullopt;
    return app->focusedUIElement();
}

WindowContainment ControlGrounding::checkInFocusedWindow(AncestorChain& chain, Point point,
                                                         std::optional<Rect> elementFrame) {
    const UIElement& element = chain.element();
    auto window = Kevolax::getFocusedWindowElement(element.environment());
    auto windowFrame = window ? window->frame() : std::nullopt;
    if (!windowFrame) {
        printLine("Failed to get focused window");
        return {false, std::nullopt};
    }
    // The x-coordinate is tested on its own first: a point beside the window gets no scroll
    // rectangle, while one above or below passes here and gets the window's frame further down.
    // The bounds are strict, so a point exactly on minX or maxX fails.
    if (!(windowFrame->minX() < point.x && point.x < windowFrame->maxX())) {
        printLine("Focused window " + platform::toString(*windowFrame) +
                  " does not contain the x-coordinate of point " + platform::toString(point));
        return {false, std::nullopt};
    }
    // A frame below 2 high is refused even when the window contains the point. An element without
    // a readable frame skips this test.
    if (auto frame = elementFrame ? elementFrame : element.frame(); frame && frame->height() < 2) {
        printLine("Height of element frame " + platform::toString(*frame) +
                  " implies it is not contained in focused window " + platform::toString(*windowFrame));
        return {false, windowFrame};
    }
    if (!windowFrame->contains(point)) {
        printLine("Focused window " + platform::toString(*windowFrame) + " does not contain point " +
                  platform::toString(point));
        return {false, windowFrame};
    }
    auto scrollArea = Kevolax::closestAncestor({Role::scrollArea, Role::table, Role::list, Role::webArea},
                                               element, windowFrame);
    auto areaFrame = scrollArea ? scrollArea->frame() : std::nullopt;
    if (!areaFrame)
        return {true, windowFrame};
    Rect area = *areaFrame;
    // The widening comes before the inset, so both results below use the widened area.
    if (auto changed = sharedScreenManager().changedFrame())
        area = area.unionWith(*changed);
    llm::systemLog("ScrollArea element frame: " + platform::toString(area) +
                   " | point: " + platform::toString(point));
    // An area from y 100 to 300 accepts points between 101 and 299; a point on its rim is refused
    // and gets the full area to scroll in.
    const Rect buffered = area.insetBy(1.0, 1.0);
    if (buffered.contains(point) && area.height() > 1 && area.width() > 1) {
        printLine("ScrollArea with buffer 1.0 contains point");
        return {true, buffered};
    }
    return {false, area};
}

std::optional<std::vector<UIElement>> ControlGrounding::getElementsForConcept(const AgentEnvironment&,
                                                                              const ConceptQuery&) {
    return std::nullopt;
}

std::shared_ptr<ControlGrounding> controlGrounding(const AgentEnvironment& environment) {
    if (auto current = environment.controlGrounding)
        return current;
    // Built on first use, then shared; the class has no data members, so environments share no
    // state through it.
    static const std::shared_ptr<ControlGrounding> defaults = std::make_shared<ControlGrounding>();
    return defaults;
}

} // namespace kv::agent
