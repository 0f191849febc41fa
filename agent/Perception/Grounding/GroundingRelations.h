#pragma once
// The spatial relations of grounding: the type each relation is filed under, the two parsers of a
// comma-separated relation text, and the three filters over concept-search candidates. The
// relation cases themselves are the element-box layer's (agent/Kevolax/SpatialRelation.h).

#include "agent/Kevolax/SpatialRelation.h"
#include "agent/Perception/Grounding/Candidate.h"

#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace kv::agent {

using SpatialRelationMap = std::map<SpatialRelationType, SpatialRelation>;

// Why a relation could not be checked.
enum class RelationError {
    anchorWithoutFrame, // the anchor is not laid out: nothing lies above, below or inside it
};
std::string_view toString(RelationError error);
using RelationResult = std::expected<std::vector<Candidate>, RelationError>;

std::optional<SpatialRelationType> spatialRelationTypeFromString(std::string_view text);
// closest/furthest: distance; above, right, below, left, sameRow, sameColumn: positional;
// contains/containedIn: inclusion; none: none.
SpatialRelationType relationType(SpatialRelation relation);

// Pieces between commas, trimmed of blanks and tabs, that name a relation, in text order.
std::vector<SpatialRelation> parseSpatialRelations(std::optional<std::string_view> text);
// At most one relation per type: a later one replaces an earlier one of its type.
SpatialRelationMap spatialRelationsByType(std::string_view text);

// Centre tests against the anchor's live frame (strict); sameRow/sameColumn use the box layer's
// row and column rule, and for an anchor in a table cell also hold for a candidate whose centre lies
// in that cell's row or column of the table (TableCells.h). An anchor without a frame fails the
// relation.
RelationResult filterByPositionalRelation(const std::vector<Candidate>& candidates, const UIElement& anchor,
                                          SpatialRelation relation);
// Non-strict frame containment; a candidate without frame counts as the empty rectangle at 0,0. An
// anchor without a frame fails the relation.
RelationResult filterByInclusionRelation(const std::vector<Candidate>& candidates, const UIElement& anchor,
                                         SpatialRelation relation);
// Keeps every candidate at the smallest (closest) or largest (furthest) distance to the anchor.
std::vector<Candidate> filterByDistanceRelation(const std::vector<Candidate>& candidates,
                                                SpatialRelation relation);

} // namespace kv::agent
