#pragma once
// Plain tree walks of Kevolax: collecting a subtree, writing it as indented lines, the menu bar
// of an application, and small front-application lookups. Walks are bounded (cycle guard, depth
// and node caps).

#include "agent/element/DesktopApplications.h"
#include "agent/element/UIElement.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

// Appends element and its descendants in depth-first pre-order (snapshot children where present).
void collectDescendants(const UIElement& element, int depth, std::vector<UIElement>& into);
// The same, leaving out the subtrees of `skipped` (the pages of a browser's tabs behind).
void collectDescendantsSkipping(const UIElement& element, const std::vector<UIElement>& skipped,
                                std::vector<UIElement>& into);
// "<" + roleDescription|null + ">" + value + " " + description + "</" + ... + ">".
std::string xmlLine(const UIElement& element);
// " (M)  ⇧ ⌘ S" style shortcut text of a menu item; absent when empty.
std::optional<std::string> shortcut(const UIElement& element);
// Indented lines (2 × (depth + 1) blanks), "+" after elements with live children, to maxDepth.
void flatTreeDescription(const UIElement& element, int depth, int maxDepth, bool printLines,
                         std::string& into);

namespace Kevolax {

std::vector<UIElement> getAllElements(const UIElement& root);
std::string traverseAccessibilityTree(const UIElement& element, int maxDepth, bool verbose,
                                      const std::function<std::string(const UIElement&)>& descriptor);
std::map<std::string, UIElement> getMenuItems(const AgentEnvironment& environment,
                                              std::optional<RunningApplication> app = std::nullopt);
std::vector<std::string> getMenuShortcuts(const AgentEnvironment& environment,
                                          std::optional<RunningApplication> app = std::nullopt);
std::map<std::string, UIElement> getAllRunningApplications(const AgentEnvironment& environment);
std::optional<RunningApplication> getFrontmostApplication(const AgentEnvironment& environment);
std::optional<UIElement> getElement(const AgentEnvironment& environment, const RunningApplication& app);
std::optional<UIElement> getFrontmostAppElement(const AgentEnvironment& environment);
std::optional<UIElement> getFocusedWindowElement(const AgentEnvironment& environment,
                                                 std::optional<RunningApplication> app = std::nullopt);

} // namespace Kevolax
} // namespace kv::agent
