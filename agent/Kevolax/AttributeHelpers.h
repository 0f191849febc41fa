#pragma once
// Tree helpers on single elements and their ancestors, and the breadth-first element search the
// query engine shares. Walks are bounded (visited set, depth and node caps).

#include "agent/Kevolax/AXWhere.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent::Kevolax {

// Elements satisfying the constraint, breadth-first from root (root first). Elements whose role
// (without "AX", case-insensitively) names an excluded role keep their children out of the search.
std::vector<UIElement> breadthFirstSearchElements(const UIElement& root, const Constraint& constraint,
                                                  const std::vector<Role>& excludedSubtreeRoles = {},
                                                  std::optional<long long> maxIter = std::nullopt);
// "role=AXButton title=OK frame=(...)" or "undefined".
std::string inlineElementDescription(const UIElement& element);
std::optional<UIElement> closestAncestor(const std::vector<Role>& roles, const UIElement& element,
                                         std::optional<Rect> within);
std::optional<Rect> nearestAncestorFrame(const UIElement& element);
UIElement findClickableParent(const UIElement& element, long long numAttempts, double maxFrameDifference);
std::string printAttributes(const UIElement& element, std::optional<std::vector<agent::Attribute>> attrs);
std::string getUniqueDescription(const UIElement& element);
std::map<std::string, std::string> getAllAttributesAsDict(const UIElement& element);

} // namespace kv::agent::Kevolax
