#include "agent/Perception/Grounding/UniqueDescription.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AXWhere.h"
#include "agent/Perception/Grounding/ElementDescription.h"
#include "agent/Perception/Grounding/GridMap.h"
#include "agent/Perception/Grounding/GroundingDevices.h"
#include "agent/Utilities/StringUtilities.h"

#include <cmath>
#include <limits>

namespace kv::agent {

std::optional<UIElement> gridLabelOnTheLeft(const UIElement& element, const std::vector<UIElement>& among) {
    // The grid needs each element's frame only: a full box would also read its description, actions
    // and the screen, for every element of the window.
    std::vector<BoundingBox> boxes;
    boxes.reserve(among.size());
    for (const auto& e : among) {
        boxes.emplace_back(e.environment(), ElementType::UI, e.frame().value_or(Rect()), std::string());
        boxes.back().element = e;
    }
    auto target = std::find_if(boxes.begin(), boxes.end(),
                               [&](const BoundingBox& b) { return b.element && *b.element == element; });
    if (target == boxes.end())
        return std::nullopt;
    const Rect t = target->frame;
    const Point centre = t.center();
    // As many rows as the target's height fits into the main screen's height, so that a row is about
    // one control high; a target taller than the screen gets one row (the grid needs one).
    int rows = 100;
    if (t.height() > 1)
        if (auto screen = groundingDevices(element.environment())->mainScreen())
            rows = std::max(1, int(std::lround(screen->frame.height() / t.height())));
    const GridMap grid(boxes, rows, 100);
    const auto [row, column] = grid.cellIndex(centre.x, centre.y);
    if (column < 1 || row < 0 || row >= grid.rows)
        return std::nullopt;
    const Kevolax::AXWhere staticText(std::nullopt, std::nullopt, Role::staticText);
    std::optional<UIElement> nearest;
    double distance = std::numeric_limits<double>::infinity();
    for (long long c = 0; c < std::min<long long>(column, grid.cols); ++c)
        for (const auto& box : grid.gridMaps[std::size_t(row)][std::size_t(c)]) {
            if (!box.element || !staticText.satisfy(*box.element, std::nullopt))
                continue;
            const double d = std::hypot(box.frame.midX() - centre.x, box.frame.midY() - centre.y);
            if (d < distance) {
                distance = d;
                nearest = box.element;
            }
        }
    return nearest;
}

std::optional<std::string> shortestUniqueDescription(const UIElement& element,
                                                     const std::vector<UIElement>& among) {
    // The label's description, named with the element's role word in place of the label's.
    auto label = gridLabelOnTheLeft(element, among);
    if (!label)
        return std::nullopt;
    return replaceAll(computeElementDescription(*label), "statictext",
                      normalizedRoleText(element.role().value_or("")));
}

} // namespace kv::agent
