#include "agent/Perception/Grounding/FocusedWindow.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/Kevolax/BoundingBox.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/GridMap.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Perception/Grounding/Perception.h"
#include "agent/Utilities/StringUtilities.h"
#include "agent/element/GroundingServices.h"
#include "llm/Log.h"

#include <cmath>
#include <limits>

namespace kv::agent {

using platform::toString;

std::pair<bool, std::optional<Rect>> checkInFocusedWindow(const UIElement& element, Point point) {
    auto window = mainWindowFrame(element.environment());
    if (!window) {
        llm::printLine("Failed to get focused window");
        return {false, std::nullopt};
    }
    const Rect& w = *window;
    if (!(point.x > w.minX() && point.x < w.maxX())) {
        llm::printLine("Focused window " + toString(w) + " does not contain the x-coordinate of point " +
                       toString(point));
        return {false, std::nullopt};
    }
    if (auto frame = element.frame(); frame && frame->height() < 2) {
        llm::printLine("Height of element frame " + toString(*frame) +
                       " implies it is not contained in focused window " + toString(w));
        return {false, w};
    }
    if (!w.contains(point)) {
        llm::printLine("Focused window " + toString(w) + " does not contain point " + toString(point));
        return {false, w};
    }
    auto container =
        Kevolax::closestAncestor({Role::scrollArea, Role::table, Role::list, Role::webArea}, element, w);
    if (!container)
        return {true, w};
    auto s = container->frame();
    if (!s)
        return {true, w};
    llm::systemLog("ScrollArea element frame: " + toString(*s) + " | point: " + toString(point));
    const Rect inset = s->insetBy(1, 1);
    if (inset.contains(point) && inset.height() > 1 && inset.width() > 1) {
        llm::printLine("ScrollArea with buffer 1.0 contains point");
        return {true, inset};
    }
    return {false, *s};
}

std::vector<UIElement> getElemsFromGroupAroundCursor(const AgentEnvironment& environment) {
    llm::printLine("Trying getElemsFromGroupAroundCursor");
    auto devices = groundingDevices(environment);
    auto pointer = devices->pointerLocation();
    if (!pointer)
        return {};
    auto hit = SystemWideElement::of(environment).elementAtPosition(float(pointer->x), float(pointer->y));
    if (!hit || !*hit)
        return {};
    llm::printLine("system wide element: " + (*hit)->node().debugText());
    auto parent = (*hit)->elementAttribute(Attribute::parent);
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

std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                     const std::vector<UIElement>& among) {
    auto devices = groundingDevices(element.environment());
    if (!devices->moveTo(element))
        return std::nullopt;
    std::vector<BoundingBox> boxes;
    boxes.reserve(among.size());
    for (const auto& e : among)
        boxes.emplace_back(e);
    const BoundingBox* target = nullptr;
    for (const auto& b : boxes)
        if (b.element && *b.element == element) {
            target = &b;
            break;
        }
    if (!target)
        return std::nullopt;
    const Rect t = target->frame;
    const double tx = t.midX(), ty = t.midY();
    int rows = 100;
    if (auto screen = devices->mainScreen(); screen && t.height() > 1)
        rows =
            std::max(1, int(std::lround(screen->frame.height() / t.height()))); // a very tall target: one row
    GridMap grid(boxes, rows, 100);
    auto [r, c] = grid.cellIndex(tx, ty);
    if (c < 1 || r < 0 || r >= grid.rows)
        return std::nullopt;
    const Kevolax::AXWhere staticText(std::nullopt, std::nullopt, Role::staticText);
    const BoundingBox* label = nullptr;
    double nearest = std::numeric_limits<double>::infinity();
    for (long long col = 0; col < std::min<long long>(c, grid.cols); ++col)
        for (const auto& b : grid.gridMaps[std::size_t(r)][std::size_t(col)]) {
            if (!b.element || !staticText.satisfy(*b.element, std::nullopt))
                continue;
            const double d = std::hypot(b.frame.midX() - tx, b.frame.midY() - ty);
            if (d < nearest) {
                nearest = d;
                label = &b;
            }
        }
    if (!label)
        return std::nullopt;
    std::string description = computeElementDescription(*label->element);
    const std::string role = normalizedRoleText(element.role().value_or(""));
    return replaceAll(description, "statictext", role);
}

} // namespace kv::agent
