#include "agent/Kevolax/SpatialRelation.h"

#include <array>

namespace kv::agent {

namespace {
constexpr std::array<std::string_view, 11> relationNames = {
    "closest", "furthest",   "above",    "right",       "below", "left",
    "sameRow", "sameColumn", "contains", "containedIn", "none"};
constexpr std::array<std::string_view, 4> relationTypeNames = {"distance", "inclusion", "positional", "none"};
} // namespace

std::string_view toString(SpatialRelation relation) {
    return relationNames[size_t(relation)];
}
std::string_view toString(SpatialRelationType type) {
    return relationTypeNames[size_t(type)];
}

std::optional<SpatialRelation> spatialRelationFromString(std::string_view text) {
    for (size_t i = 0; i < relationNames.size(); ++i)
        if (relationNames[i] == text)
            return SpatialRelation(i);
    return std::nullopt;
}

std::vector<SpatialRelation> getSpatialRelations(std::string_view text) {
    std::vector<SpatialRelation> out;
    if (text.empty())
        return out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
            piece.remove_suffix(1);
        if (auto r = spatialRelationFromString(piece))
            out.push_back(*r);
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return out;
}

} // namespace kv::agent
