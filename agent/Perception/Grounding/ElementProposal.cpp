/*
 * Gathers candidate boxes from three sources, the accessibility tree of the focused window, the
 * dock and fast text recognition, and tells by hit testing which boxes lie under something else.
 * The methods share only the environment pointer and change no member, so they can be called in
 * any order, but the environment must outlive the object. A window, screen or recognition result
 * that cannot be had gives an empty list, not an error.
 */
#include "agent/Perception/Grounding/ElementProposal.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/TreeWalks.h"
#include "agent/Perception/Grounding/ConceptGrounding.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/TextRecognitionSearch.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/ElementHitTesting.h"
#include "agent/element/TreeWalk.h"
#include "llm/Log.h"

#include <algorithm>

namespace kv::agent {

namespace {

bool listHolds(const std::vector<UIElement>& list, const UIElement& e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

// Region mode of the engaged-element walk: an element and its subtree are taken only when its
// frame has positive size and its midpoint lies in the region.
void collectVisible(const UIElement& root, const Rect& region, std::vector<UIElement>& into) {
    // Skipping the children as well means that a child inside the region is lost when its parent
    // has no frame, has no area or is centred outside.
    forEachBounded(root, [&](const UIElement& element, int) {
        auto f = element.frame();
        if (!f || !(f->width() > 0 && f->height() > 0) || !region.contains(f->center()))
            return WalkStep::skipChildren;
        into.push_back(element);
        return WalkStep::descend;
    });
}

} // namespace

std::vector<BoundingBox> ElementProposal::dockBoundingBoxes() const {
    std::vector<BoundingBox> boxes;
    for (const auto& e : dockElements(*environment_))
        boxes.emplace_back(e);
    return boxes;
}

std::vector<BoundingBox> ElementProposal::markCoveredBoxes(const std::vector<BoundingBox>& boxes) const {
    // Without a main screen the answer is an empty list, not the input unmarked, so a caller
    // cannot take the result as the same boxes in that case.
    if (!groundingDevices(*environment_)->mainScreen())
        return {};
    std::vector<BoundingBox> result = boxes;
    int covered = 0;
    std::vector<UIElement> foreign;
    const UIElement systemWide = SystemWideElement::of(*environment_);
    for (std::size_t i = 0; i < result.size(); ++i) {
        // Boxes without an element, such as recognised text, keep their place in the result but
        // are not tested.
        if (!result[i].element)
            continue;
        const UIElement element = *result[i].element;
        auto frame = element.frame();
        if (!frame)
            continue;
        // One point decides: the element that answers at the midpoint stands for the whole box. A
        // failed or empty hit test leaves the box as it came.
        auto hit = systemWide.elementAtPosition(float(frame->midX()), float(frame->midY()));
        if (!hit || !*hit)
            continue;
        const UIElement found = **hit;
        if (found == element)
            continue;
        const std::vector<UIElement> elementAncestors = ancestors(element);
        // A container answering for its child is no cover, as the hit test may stop at the group
        // around a button. The reverse does count: when a child of the element answers, the box is
        // marked below.
        if (listHolds(elementAncestors, found)) {
            llm::printLine("systemWide is an ancestor of current element. Use current element ");
            continue;
        }
        result[i].isCovered = true;
        ++covered;
        // Climb from the covering element until its tree meets ours or turns out to be foreign.
        UIElement node = found;
        WalkGuard climb;
        while (climb.enter(node, 0)) {
            auto parent = node.parent();
            if (!parent)
                break;
            const auto siblings = parent->children();
            // A parent that does not list the node among its children shows a one-sided link, so
            // the node is taken as the root of a foreign tree. While the link holds both ways, the
            // climb goes on until it reaches one of our ancestors or runs out of parents.
            if (listHolds(siblings, node)) {
                if (listHolds(elementAncestors, *parent))
                    break; // covered by an element of its own tree
                node = *parent;
                continue;
            }
            llm::printLine("covered by alien tree");
            // Two boxes under the same overlay climb to the same root. The second finds it already
            // in the list and adds nothing.
            if (!listHolds(foreign, node))
                collectDescendants(node, 0, foreign);
            break;
        }
    }
    // Appended only after the loop, so input box i is still result i and the loop, which runs to
    // result.size(), does not test the added boxes.
    for (const auto& e : foreign)
        if (e.frame())
            result.emplace_back(e, std::nullopt, BoxColor::redColor());
    llm::printLine("num. covered elements = " + std::to_string(covered));
    return result;
}

std::vector<BoundingBox> ElementProposal::focusedWindowBoxes() const {
    auto window = frontFocusedWindow(*environment_);
    if (!window)
        return {};
    std::vector<UIElement> all;
    collectDescendants(*window, 0, all);
    std::vector<BoundingBox> boxes;
    for (const auto& e : all)
        if (e.frame())
            boxes.emplace_back(e);
    return boxes;
}

std::vector<BoundingBox> ElementProposal::focusedWindowProposals() const {
    auto window = frontFocusedWindow(*environment_);
    if (!window)
        return {};
    auto windowFrame = window->frame();
    if (!windowFrame)
        return {};
    if (auto app = workspace(*environment_)->frontmostApplication())
        llm::printLine("current application: " + app->localizedName.value_or("") + " (pid " +
                       std::to_string(app->pid) + ")");
    std::vector<UIElement> visible;
    collectVisible(*window, *windowFrame, visible);
    std::vector<BoundingBox> boxes;
    for (const auto& e : visible) {
        // Stricter than the walk's midpoint test: in a window starting at x = 0, an element from x
        // = -10 to 90 has its midpoint at 40 and passes the walk, but its corner lies outside and
        // it is dropped here.
        auto f = e.frame();
        if (f && windowFrame->contains(f->origin))
            boxes.emplace_back(e);
    }
    return boxes;
}

std::vector<BoundingBox> ElementProposal::fastOCR(bool focusedWindowOnly) const {
    auto devices = groundingDevices(*environment_);
    auto shot = devices->captureMouseScreen();
    if (!devices->mainScreen() || !shot)
        return {};
    auto result =
        recognizeBounded(*environment_, *devices, shot->image, platform::RecognitionLevel::fast, "fastOCR");
    if (!result) {
        llm::printLine(recognitionFailureText(result.error()));
        return {};
    }
    std::vector<BoundingBox> boxes;
    for (const auto& line : *result) {
        if (line.text.empty())
            continue;
        // Recognised boxes are relative to the image, so they are turned into screen coordinates
        // first; the window test below compares them with a frame in those coordinates.
        boxes.emplace_back(*environment_, ElementType::OCR,
                           screenFrameOfRecognizedBox(line.boundingBox, shot->screen), line.text,
                           BoxColor::redColor());
    }
    if (!focusedWindowOnly)
        return boxes;
    auto window = frontFocusedWindow(*environment_);
    auto windowFrame = window ? window->frame() : std::nullopt;
    // With no window frame to filter by, all the recognised lines are returned, even though only
    // the window's were asked for.
    if (!windowFrame)
        return boxes;
    std::vector<BoundingBox> inside;
    for (auto& b : boxes)
        if (windowFrame->contains(b.frame.center()))
            inside.push_back(std::move(b));
    return inside;
}

} // namespace kv::agent
