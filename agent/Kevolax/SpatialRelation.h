#pragma once
// Spatial relations between element boxes, as the element queries name them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

enum class SpatialRelation {
    closest,
    furthest,
    above,
    right,
    below,
    left,
    sameRow,
    sameColumn,
    contains,
    containedIn,
    none
};
enum class SpatialRelationType { distance, inclusion, positional, none };

std::string_view toString(SpatialRelation relation);
std::optional<SpatialRelation> spatialRelationFromString(std::string_view text);
std::string_view toString(SpatialRelationType type);

// Splits at every ",", trims blanks and tabs, keeps the pieces that name a relation.
std::vector<SpatialRelation> getSpatialRelations(std::string_view text);

} // namespace kv::agent
