#pragma once
// Questions about the application in front: its name and, for browsers, the address its address
// field shows; its focused window; the selected tabs and the elements of one role in that window;
// how many visible elements the window holds; the running applications. Nothing here fails: a
// missing application, window or read gives an absent value, an empty list or a zero count.
// Every call reads the workspace and the accessibility tree afresh.

#include "agent/Kevolax/AXWhere.h"
#include "agent/element/DesktopApplications.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

// The text that the address field's overall description contains in the browser with this
// localized name (exact, case-sensitive); absent for every other application.
std::optional<std::string> addressFieldDescription(std::string_view applicationName);

// The first running application (in the workspace's order) whose bundle identifier is exactly
// this text; applications without one are skipped.
std::optional<RunningApplication> runningApplication(const AgentEnvironment& environment,
                                                     std::string_view bundleIdentifier);

// 1 for the focused window plus every descendant whose frame is non-empty and whose midpoint lies
// in the window's frame, counted breadth-first as they are queued; children outside are neither
// counted nor searched. The walk stops once the count passes 1000 or, unless unlimitedDepth, past
// maxDepth. 0 without a front window, 1 when the window has no frame. Call it off the main thread.
int64_t countVisibleElementsInFocusedWindow(const AgentEnvironment& environment, int64_t maxDepth,
                                            bool unlimitedDepth);

namespace Kevolax {

struct CurrentAppAndURL {
    std::optional<std::string> application;
    std::optional<std::string> url;
    friend bool operator==(const CurrentAppAndURL&, const CurrentAppAndURL&) = default;
};

// The front application's localized name and, for a browser of the address table, the address
// in its address field ("https://" put in front of an address without http or https scheme). The
// tree of any other application is not touched.
CurrentAppAndURL getCurrentAppAndURL(const AgentEnvironment& environment);
// The focused window of the front application.
std::optional<UIElement> getFrontmostAppWindow(const AgentEnvironment& environment);
// The localized names of the running applications, in the workspace's order (unnamed skipped).
std::vector<std::string> getCurrentApplications(const AgentEnvironment& environment);
// The first window of the notification centre's application, when that runs.
std::optional<UIElement> getUserNotificationCenterWindow(const AgentEnvironment& environment);
// The selected tabs of the front window: radio-button tabs, then button tabs, breadth-first.
std::vector<UIElement> getSelectedTabs(const AgentEnvironment& environment);
// Every element of the role in the front window, breadth-first; excluded roles keep their
// subtrees out of the search.
std::vector<UIElement> getAllElementsByRole(const AgentEnvironment& environment, Role role,
                                            const std::vector<Role>& excludedSubtreeRoles = {});

// Whether a tab counts as selected: AXSelected true, else an AXValue that is text containing
// "selected", the text "1" or the integer 1.
bool isSelectedTab(const AgentEnvironment& environment, const UIElement& element);

} // namespace Kevolax
} // namespace kv::agent
