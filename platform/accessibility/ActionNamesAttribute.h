#pragma once
// Action names as an attribute: "KVActionNames" lists the names actionNames() gives, so that a bulk
// read of a subtree carries every node's actions with its other attributes.

#include "platform/accessibility/AccessibilityBackend.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

inline constexpr const char* kActionNamesAttribute = "KVActionNames";

// The attribute's value for these names, and back: the names a value lists, in order; nothing for a
// value that is not a list of strings.
AxValue actionNamesValue(const std::vector<std::string>& names);
std::optional<std::vector<std::string>> actionNamesFrom(const AxValue& value);

} // namespace kv::platform
