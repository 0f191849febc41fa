/*
 * Builds boxes from live elements or from recognised text, picks candidate boxes by their position
 * relative to anchors, and exports boxes as JSON. Both constructors derive displayFrame from the
 * main screen through displayFrameFor. solveRelationships works on index pairs, which passes
 * filters relation by relation before a distance choice is made. getCurrentPageSnapShot asks the
 * stored elements again for their attributes and relatives, and refers to those relatives by
 * position.
 */
#include "agent/Kevolax/BoundingBox.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/AttributeHelpers.h"
#include "agent/element/DesktopApplications.h"
#include "agent/element/ElementHitTesting.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace kv::agent {

namespace {

// GLib allocates the string, so it is copied first and then released with g_free.
std::string newUuid() {
    gchar* u = g_uuid_string_random();
    std::string out(u);
    g_free(u);
    return out;
}

// Shifts the origin by half the screen size and caps width and height at the screen's. On a 1440 ×
// 900 screen a 200 × 100 frame at (720, 450) becomes (0, 0, 200, 100). Without a main screen the
// result is a default Rect.
Rect displayFrameFor(const AgentEnvironment& environment, const Rect& frame) {
    auto screen = workspace(environment)->mainScreenFrame();
    if (!screen)
        return Rect();
    const double sw = (*screen)[2], sh = (*screen)[3];
    return Rect(frame.minX() - sw * 0.5, frame.minY() - sh * 0.5, std::min(sw, frame.width()),
                std::min(sh, frame.height()));
}

// Tests candidate c against anchor a. Directions compare midpoints only, with y growing downwards,
// so overlapping boxes can still pass as above or left.
bool passes(SpatialRelation relation, const Rect& c, const Rect& a) {
    switch (relation) {
    case SpatialRelation::above:
        return c.midY() < a.midY();
    case SpatialRelation::below:
        return c.midY() > a.midY();
    case SpatialRelation::left:
        return c.midX() < a.midX();
    case SpatialRelation::right:
        return c.midX() > a.midX();
    // Centres must be less than 5 apart and the taller box less than twice as high as the other:
    // heights 20 and 39 pass (19 < 20), 20 and 40 do not.
    case SpatialRelation::sameRow:
        return std::abs(c.midY() - a.midY()) < 5 &&
               std::abs(c.height() - a.height()) < std::min(c.height(), a.height());
    case SpatialRelation::sameColumn:
        return std::abs(c.midX() - a.midX()) < 5 &&
               std::abs(c.width() - a.width()) < std::min(c.width(), a.width());
    // The union equals c only when a adds nothing to it, so identical frames pass both this test
    // and containedIn.
    case SpatialRelation::contains:
        return c.unionWith(a) == c;
    case SpatialRelation::containedIn:
        return c.unionWith(a) == a;
    // Distance relations need the whole set of pairs, so they let every pair through here and
    // solveRelationships applies them afterwards.
    case SpatialRelation::closest:
    case SpatialRelation::furthest:
    case SpatialRelation::none:
        return true;
    }
    return true;
}

} // namespace

BoundingBox::BoundingBox(const UIElement& el, std::optional<long long> intId, std::optional<BoxColor> color,
                         bool isHovering)
    : id(newUuid()), intId(intId), type(ElementType::UI), element(el),
      color(color.value_or(BoxColor::greenColor())), isHovering(isHovering) {
    // Must be set before displayFrame, which is worked out from it.
    frame = el.frame().value_or(Rect());
    description = el.overallDescription();
    displayFrame = displayFrameFor(el.environment(), frame);
    // The agent:: prefix is needed because the member of the same name hides the function here.
    engagementProbability = agent::engagementProbability(el);
}

BoundingBox::BoundingBox(const AgentEnvironment& environment, ElementType type, Rect frame,
                         std::string description, std::optional<BoxColor> color, bool isHovering,
                         float probability)
    : id(newUuid()), type(type), frame(frame), description(std::move(description)),
      color(color.value_or(BoxColor::greenColor())), isHovering(isHovering) {
    displayFrame = displayFrameFor(environment, frame);
    // An explicit 0 cannot be told from an omitted argument, so an OCR box cannot be given
    // probability 0 through this constructor.
    engagementProbability = probability != 0 ? probability : (type == ElementType::OCR ? 0.8f : 0.0f);
}

// Exports the frame itself, not displayFrame; ordered_json keeps the keys in the order written.
nlohmann::ordered_json BoundingBox::getFrameAsDict() const {
    return {{"x", frame.origin.x},
            {"y", frame.origin.y},
            {"width", frame.size.width},
            {"height", frame.size.height}};
}

// A UI box reads its element's attributes at call time; an OCR box, or one without an element,
// falls back to the stored description.
std::string BoundingBox::getUniqueDescription() const {
    if (type != ElementType::OCR && element)
        return Kevolax::getUniqueDescription(*element);
    return description;
}

double BoundingBox::distanceBetweenBoundingBoxes(const BoundingBox& a, const BoundingBox& b) {
    return std::hypot(a.frame.midX() - b.frame.midX(), a.frame.midY() - b.frame.midY());
}

std::vector<BoundingBox> BoundingBox::solveRelationships(const std::vector<BoundingBox>& candidates,
                                                         const std::vector<BoundingBox>& anchors,
                                                         const std::vector<SpatialRelation>& relations) {
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t c = 0; c < candidates.size(); ++c)
        for (size_t a = 0; a < anchors.size(); ++a)
            pairs.emplace_back(c, a);
    // Only remembered during the loop, so the distance choice sees the pairs left by all filters,
    // wherever it stands in the list. If closest and furthest are both given, the later one
    // decides.
    std::optional<SpatialRelation> distanceChoice;
    for (SpatialRelation relation : relations) {
        if (relation == SpatialRelation::closest || relation == SpatialRelation::furthest)
            distanceChoice = relation;
        std::erase_if(pairs, [&](const auto& p) {
            return !passes(relation, candidates[p.first].frame, anchors[p.second].frame);
        });
    }
    // The emptiness check comes first because the search starts from pairs[0].
    if (distanceChoice && !pairs.empty()) {
        size_t best = 0;
        double bestDistance =
            distanceBetweenBoundingBoxes(candidates[pairs[0].first], anchors[pairs[0].second]);
        for (size_t i = 1; i < pairs.size(); ++i) {
            double d = distanceBetweenBoundingBoxes(candidates[pairs[i].first], anchors[pairs[i].second]);
            // Strict comparisons keep the earlier pair on a tie: the lower candidate index, then
            // the lower anchor index.
            if (*distanceChoice == SpatialRelation::closest ? d < bestDistance : d > bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        pairs = {pairs[best]};
    }
    std::vector<BoundingBox> out;
    // A candidate that survives with two anchors is listed twice.
    for (const auto& p : pairs)
        out.push_back(candidates[p.first]);
    return out;
}

std::vector<nlohmann::ordered_json> getCurrentPageSnapShot(const std::vector<BoundingBox>& boxes) {
    // Takes a slot for every UI box, even one without an element or one skipped below, so a
    // position counts UI boxes and is not an index into the output. For boxes UI, OCR, UI the
    // positions are 0 and 1.
    std::vector<std::optional<UIElement>> elementArray;
    for (const auto& box : boxes)
        if (box.type == ElementType::UI)
            elementArray.push_back(box.element);
    auto positionOf = [&](const UIElement& e) -> std::optional<size_t> {
        // If two boxes hold the same element, the first position is used.
        for (size_t i = 0; i < elementArray.size(); ++i)
            if (elementArray[i] && *elementArray[i] == e)
                return i;
        return std::nullopt;
    };
    // Builds text such as "0,3". Relatives without a box are logged and left out, so a list with
    // no match gives empty text.
    auto positions = [&](const std::vector<UIElement>& list) {
        std::string text;
        for (const auto& child : list) {
            auto at = positionOf(child);
            if (!at) {
                std::cout << "Child not in elementArray: Element(" << child.overallDescription() << ")"
                          << std::endl;
                continue;
            }
            text += (text.empty() ? "" : ",") + std::to_string(*at);
        }
        return text;
    };
    std::vector<nlohmann::ordered_json> out;
    for (const auto& box : boxes) {
        // Runs before the type is looked at, so recognised text that reads exactly "group" is
        // skipped too.
        if (box.description.empty() || box.description == "group")
            continue;
        if (box.type == ElementType::OCR) {
            out.push_back({{"description", box.description}, {"BBoxFrame", box.getFrameAsDict()}});
            continue;
        }
        if (!box.element)
            continue;
        nlohmann::ordered_json entry;
        // Copied first, so that the cross-references and the frame assigned below replace
        // attributes with the same key.
        for (const auto& [key, value] : Kevolax::getAllAttributesAsDict(*box.element))
            entry[key] = value;
        entry["AXChildren"] = positions(box.element->children());
        entry["AXChildrenInNavigationOrder"] = positions(box.element->childrenInNavigationOrder());
        if (auto parent = box.element->parent()) {
            if (auto at = positionOf(*parent))
                entry["AXParent"] = std::to_string(*at);
            else
                std::cout << "Parent Not in elementArray: Element(" << parent->overallDescription() << ")"
                          << std::endl;
        }
        entry["BBoxFrame"] = box.getFrameAsDict();
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace kv::agent
