#pragma once
// A numbered element box as the dispatcher hands it to the controllers: where it is, what it is,
// and how the page and the accessibility tree know it.
//
// Stand-in until the shared element box type lands in app/control; the dispatcher needs only these
// fields of it.

#include "agent/element/UIElement.h"
#include "platform/core/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class ControllerBoxType { html, uiElement, ocr, vision, undefined };

struct ControllerBox {
    ControllerBoxType type = ControllerBoxType::undefined;
    std::string description;
    // Screen points for uiElement boxes, web-view points for the others.
    platform::Rect frame;
    std::vector<std::string> selectors;
    std::optional<agent::UIElement> element;
};

} // namespace kv::app
