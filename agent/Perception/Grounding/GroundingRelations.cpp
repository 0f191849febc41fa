/*
 * Narrows a list of grounding candidates to those standing in a given spatial relation to an
 * anchor element. Relation text is parsed and sorted into positional, inclusion and distance
 * kinds, each with its own filter. The positional and inclusion filters read the anchor's live
 * frame and fail without one, while the distance filter relies on distances already stored in the
 * candidates. Survivors keep their input order, and a relation that a filter does not handle
 * removes nothing.
 */
#include "agent/Perception/Grounding/GroundingRelations.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Kevolax/BoundingBox.h"
#include "agent/Perception/Grounding/TableCells.h"
#include "llm/Log.h"

#include <algorithm>

namespace kv::agent {

namespace {

// The box layer's rule for rows and columns, applied to two frames (the boxes need no screen).
bool boxRelationHolds(SpatialRelation relation, const Rect& candidate, const Rect& anchor) {
    const AgentEnvironment& noScreen = *emptyAgentEnvironment();
    std::vector<BoundingBox> c{BoundingBox(noScreen, ElementType::UI, candidate, "")};
    std::vector<BoundingBox> a{BoundingBox(noScreen, ElementType::UI, anchor, "")};
    // With one box on each side, a non-empty answer means the relation holds for exactly this
    // pair.
    return !BoundingBox::solveRelationships(c, a, {relation}).empty();
}

} // namespace

std::string_view toString(RelationError error) {
    switch (error) {
    case RelationError::anchorWithoutFrame:
        return "the anchor element has no frame, so no relation to it can be checked";
    }
    return "";
}

std::optional<SpatialRelationType> spatialRelationTypeFromString(std::string_view text) {
    // Tries each type's own name, so the accepted spellings cannot drift from toString; the text
    // must match one exactly.
    for (auto t : {SpatialRelationType::distance, SpatialRelationType::inclusion,
                   SpatialRelationType::positional, SpatialRelationType::none})
        if (toString(t) == text)
            return t;
    return std::nullopt;
}

// Decides which key a relation gets in the map built by spatialRelationsByType, and so which
// relations displace each other there.
SpatialRelationType relationType(SpatialRelation relation) {
    switch (relation) {
    case SpatialRelation::closest:
    case SpatialRelation::furthest:
        return SpatialRelationType::distance;
    case SpatialRelation::above:
    case SpatialRelation::right:
    case SpatialRelation::below:
    case SpatialRelation::left:
    case SpatialRelation::sameRow:
    case SpatialRelation::sameColumn:
        return SpatialRelationType::positional;
    case SpatialRelation::contains:
    case SpatialRelation::containedIn:
        return SpatialRelationType::inclusion;
    case SpatialRelation::none:
        break;
    }
    return SpatialRelationType::none;
}

std::vector<SpatialRelation> parseSpatialRelations(std::optional<std::string_view> text) {
    if (!text)
        return {};
    return getSpatialRelations(*text);
}

SpatialRelationMap spatialRelationsByType(std::string_view text) {
    SpatialRelationMap map;
    for (SpatialRelation relation : getSpatialRelations(text)) {
        // One relation is kept per type, and a later one replaces an earlier one: above followed
        // by left leaves only left, as both are positional. Right and closest differ in type, so
        // both stay.
        map[relationType(relation)] = relation;
        llm::printLine("spatialRelation: " + std::string(toString(relation)));
    }
    return map;
}

RelationResult filterByPositionalRelation(const std::vector<Candidate>& candidates, const UIElement& anchor,
                                          SpatialRelation relation) {
    auto frame = anchor.liveFrame();
    if (!frame) {
        llm::systemLog("Unable to get the frame of anchorElem");
        return std::unexpected(RelationError::anchorWithoutFrame);
    }
    // Directions compare against the anchor's centre, with y growing downwards. For an anchor
    // centred at y 200, a candidate at y 180 is above and one at y 220 below; one at exactly 200
    // is neither, as the comparisons are strict.
    const double ax = frame->midX(), ay = frame->midY();
    const bool line = relation == SpatialRelation::sameRow || relation == SpatialRelation::sameColumn;
    // Looked up once before the loop, and only for row and column relations, which alone use it.
    const std::optional<TableCellPlace> cell = line ? tableCellPlace(anchor) : std::nullopt;
    std::vector<Candidate> out;
    for (const auto& c : candidates) {
        bool keep = true;
        switch (relation) {
        case SpatialRelation::above:
            keep = c.y < ay;
            break;
        case SpatialRelation::right:
            keep = c.x > ax;
            break;
        case SpatialRelation::below:
            keep = c.y > ay;
            break;
        case SpatialRelation::left:
            keep = c.x < ax;
            break;
        case SpatialRelation::sameRow:
        case SpatialRelation::sameColumn:
            // Either test is enough: the box rule on the two frames, or the candidate's centre
            // lying in the row or column of the anchor's table cell. A candidate without a frame
            // fails both.
            keep = c.frame && (boxRelationHolds(relation, *c.frame, *frame) ||
                               (cell && inCellLine(relation, c.frame->center(), *cell)));
            break;
        default:
            break;
        }
        if (keep)
            out.push_back(c);
    }
    return out;
}

RelationResult filterByInclusionRelation(const std::vector<Candidate>& candidates, const UIElement& anchor,
                                         SpatialRelation relation) {
    auto frame = anchor.liveFrame();
    if (!frame)
        return std::unexpected(RelationError::anchorWithoutFrame);
    // Checked after the frame, so an anchor without one is an error even for a relation that would
    // filter nothing.
    if (relation != SpatialRelation::containedIn && relation != SpatialRelation::contains)
        return candidates;
    const Rect& a = *frame;
    std::vector<Candidate> out;
    for (const auto& c : candidates) {
        const Rect r = c.frame.value_or(Rect());
        // Shared edges count. An anchor spanning 10 to 110 on both axes holds a candidate spanning
        // 10 to 50, and two equal frames are both inside and enclosing.
        const bool inside =
            a.minX() <= r.minX() && a.minY() <= r.minY() && r.maxX() <= a.maxX() && r.maxY() <= a.maxY();
        const bool encloses =
            r.minX() <= a.minX() && r.minY() <= a.minY() && a.maxX() <= r.maxX() && a.maxY() <= r.maxY();
        // The relation is read from the candidate's side: containedIn keeps candidates within the
        // anchor, contains keeps those around it.
        if (relation == SpatialRelation::containedIn ? inside : encloses)
            out.push_back(c);
    }
    return out;
}

// Works in two passes, first finding the extreme distance and then collecting every candidate at
// that distance, so ties all survive. With distances 12, 30 and 12, closest keeps the first and
// third, and furthest the second.
std::vector<Candidate> filterByDistanceRelation(const std::vector<Candidate>& candidates,
                                                SpatialRelation relation) {
    if (relation != SpatialRelation::closest && relation != SpatialRelation::furthest)
        return candidates;
    const bool closest = relation == SpatialRelation::closest;
    std::optional<double> extreme;
    for (const auto& c : candidates) {
        if (!c.distToAnchor)
            continue;
        if (!extreme || (closest ? *c.distToAnchor < *extreme : *c.distToAnchor > *extreme))
            extreme = *c.distToAnchor;
    }
    // When no candidate carries a distance there is nothing to rank, so the list comes back whole
    // instead of empty.
    if (!extreme) {
        llm::printLine(closest ? "Could not get min distance to anchor"
                               : "Could not get max distance to anchor");
        return candidates;
    }
    std::vector<Candidate> out;
    for (const auto& c : candidates)
        if (c.distToAnchor && *c.distToAnchor == *extreme)
            out.push_back(c);
    return out;
}

} // namespace kv::agent
