#pragma once
// The general element query: elements of the front window (or a given root, searched with its
// overrides and snapshot) by role, by the words of their description (by its symbols for a query
// made only of punctuation), by position relative to anchor elements, and by rank.

#include "agent/Kevolax/AXWhere.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::agent::Kevolax {

enum class GetElementsReturnType { string, stringArray, strToElemDict, elementArray };
std::string_view toString(GetElementsReturnType type);
std::optional<GetElementsReturnType> getElementsReturnTypeFromString(std::string_view text);

using DescriptionMap = std::map<std::string, UIElement>;
using GetElementsResult =
    std::variant<std::string, std::vector<std::string>, DescriptionMap, std::vector<UIElement>>;

struct GetElementsArguments {
    std::vector<Role> elementRoles;
    std::string elemOverallDescription;
    double threshold = 0.75;
    std::optional<UIElement> root;
    std::string spatialRelation;
    std::optional<Role> anchorRole;
    std::string anchorOverallDescription;
    std::vector<UIElement> anchorElements;
    std::optional<long long> horizontalRank;
    std::optional<long long> verticalRank;
    std::string sortBy;
    bool useNeighborForMissingDescription = false;
    GetElementsReturnType returnType = GetElementsReturnType::elementArray;
};

// Absent when no root is given and the front application has no focused window.
std::optional<GetElementsResult> getElements(const AgentEnvironment& environment,
                                             const GetElementsArguments& arguments);
// The element-array result, empty when absent.
std::vector<UIElement> getElementArray(const AgentEnvironment& environment,
                                       const GetElementsArguments& arguments);

std::optional<UIElement> breadthFirstSearchElement(const UIElement& root, const AXWhere& condition,
                                                   std::optional<long long> maxIter = std::nullopt);
std::vector<UIElement> getAllElementFromCurrentApplication(const AgentEnvironment& environment);
DescriptionMap getDescToElemDictForRole(const AgentEnvironment& environment, Role role, bool inWebpage);

// The pieces of the query, exposed for reuse and testing.
// Share of the query words found in the description's words (0 when the query has none).
double descriptionScore(const std::vector<std::string>& queryWords, const std::string& description);
// The runs of characters that are neither letters, digits nor blanks, which a query without words
// (a label made only of punctuation: "?", "…", "+") is matched on: "Show more…" gives {"…"}.
std::vector<std::string> symbolRuns(std::string_view text);
// The key of an element in the description map.
std::string descriptionKey(const UIElement& element, bool useNeighbor, const std::vector<UIElement>& pool);

} // namespace kv::agent::Kevolax
