#pragma once
// What a click is aimed at: a set-of-marks number, a box, an accessibility element or a
// description. The controllers take it as an agent value (BaseController::click); these convert
// between the two forms.

#include "agent/Core/Value.h"
#include "agent/element/UIElement.h"
#include "app/control/BrowserBoundingBox.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kv::app {

using ClickTarget = std::variant<int64_t, BrowserBoundingBox, agent::UIElement, std::string>;

// An agent's value as a click target (numbers, texts, boxes, elements); absent for any other kind.
std::optional<ClickTarget> clickTargetFromValue(const agent::Value& value);
agent::Value toValue(const ClickTarget& target);

} // namespace kv::app
