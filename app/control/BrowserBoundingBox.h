#pragma once
// The box every agent action on a tab aims at: a rectangle on the page or the screen, where it came
// from, the accessibility element behind it when there is one, its set-of-marks number and the CSS
// selectors of the page elements it stands for.
//
// A plain value: copies are independent, except that the accessibility element inside is shared
// (UIElement has reference semantics). Not the agent library's BoundingBox, which grounding uses.

#include "agent/Core/Value.h"
#include "agent/Kevolax/BoundingBox.h"
#include "agent/element/UIElement.h"
#include "app/control/ElementType.h"
#include "platform/core/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::app {

using BoxColor = agent::BoxColor;

struct BrowserBoundingBox {
    // A box without element. frameWebViewCoordinates is the frame itself for an HTML box (page
    // boxes are measured from the page's visible area, which is the web view's), absent otherwise.
    BrowserBoundingBox(ElementType type, platform::Rect frame, std::string description,
                       std::optional<BoxColor> color = std::nullopt,
                       std::optional<long long> id = std::nullopt, std::vector<std::string> selectors = {});
    // A UIElement box of the element: its frame through the snapshot-first accessors (zero when it
    // cannot be read) and its overall description.
    explicit BrowserBoundingBox(const agent::UIElement& element,
                                std::optional<platform::Rect> frameWebViewCoordinates = std::nullopt,
                                std::optional<BoxColor> color = std::nullopt,
                                std::optional<long long> id = std::nullopt);

    ElementType type = ElementType::Undefined;
    std::optional<agent::UIElement> element; // set only for boxes made from an element
    // Screen coordinates for element boxes; for page boxes relative to the page's visible area (or
    // page coordinates, scroll offset included, for the aria-hidden scripts' boxes).
    platform::Rect frame;
    std::optional<platform::Rect> frameWebViewCoordinates; // origin at the web view's top-left corner
    std::string description;
    BoxColor color = BoxColor::greenColor();
    std::optional<long long> id; // the set-of-marks number, the key in the id-to-box maps
    std::vector<std::string> selectors;
};

// A box carried in a dynamic value (a controller's untyped argument) and taken out again.
agent::Value toValue(BrowserBoundingBox box);
// The box the value holds, or null when it holds something else.
const BrowserBoundingBox* boxIn(const agent::Value& value);

} // namespace kv::app
