#pragma once
// Stand-in until element boxes land: the element box and its kind with the shapes of
// app/control/BrowserBoundingBox.h and app/control/ElementType.h. Replace this header's uses with
// those two when they are on main.

#include "agent/Kevolax/BoundingBox.h"
#include "agent/element/UIElement.h"
#include "platform/core/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class ElementType { UIElement, OCR, HTML, Vision, Undefined };

using BoxColor = agent::BoxColor;

struct BrowserBoundingBox {
    BrowserBoundingBox(ElementType type, platform::Rect frame, std::string description,
                       std::optional<BoxColor> color = std::nullopt,
                       std::optional<long long> id = std::nullopt, std::vector<std::string> selectors = {})
        : type(type), frame(frame),
          frameWebViewCoordinates(type == ElementType::HTML ? std::optional(frame) : std::nullopt),
          description(std::move(description)), color(color.value_or(BoxColor::greenColor())), id(id),
          selectors(std::move(selectors)) {}

    ElementType type = ElementType::Undefined;
    std::optional<agent::UIElement> element;
    platform::Rect frame;
    std::optional<platform::Rect> frameWebViewCoordinates;
    std::string description;
    BoxColor color = BoxColor::greenColor();
    std::optional<long long> id;
    std::vector<std::string> selectors;
};

} // namespace kv::app
