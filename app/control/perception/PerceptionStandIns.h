#pragma once
// Stand-in until element boxes land: the element box, its kind and colour as the perception code
// uses them. Replace the include with app/control/BrowserBoundingBox.h when it is on main.

#include "agent/element/UIElement.h"
#include "platform/core/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

enum class ElementType { UIElement, OCR, HTML, Vision, Undefined };

struct BoxColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const BoxColor&, const BoxColor&) = default;
};
inline constexpr BoxColor boxRed{1, 0, 0, 1};
inline constexpr BoxColor boxGreen{0, 1, 0, 1};

struct BrowserBoundingBox {
    ElementType type = ElementType::Undefined;
    std::optional<agent::UIElement> element;
    platform::Rect frame;
    std::optional<platform::Rect> frameWebViewCoordinates;
    std::string description;
    BoxColor color = boxGreen;
    std::optional<int> id;
    std::vector<std::string> selectors;

    // From a kind and a rectangle: an HTML box carries the rectangle as its web-view rectangle too.
    BrowserBoundingBox(ElementType type, platform::Rect frame, std::string description,
                       std::optional<BoxColor> color = std::nullopt, std::optional<int> id = std::nullopt,
                       std::vector<std::string> selectors = {})
        : type(type), frame(frame),
          frameWebViewCoordinates(type == ElementType::HTML ? std::optional(frame) : std::nullopt),
          description(std::move(description)), color(color.value_or(boxGreen)), id(id),
          selectors(std::move(selectors)) {}
};

} // namespace kv::app
