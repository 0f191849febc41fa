#pragma once
// The action that asks a node's application to scroll every box that holds the node until it shows,
// as the application places it (a page brings it to the middle when it lay out of view). Every node
// with a place on the screen offers it, though actionNames never lists it: a node's list of actions
// says what pressing it does. performAction answers actionUnsupported where the application cannot
// scroll on request, and cannotComplete when it answers that it did not.

#include <string_view>

namespace kv::platform {

inline constexpr std::string_view kScrollToVisibleAction = "AXScrollToVisible";

} // namespace kv::platform
