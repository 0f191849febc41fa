/*
 * Builds boxes from a plain frame or from an accessibility element, and carries them through
 * dynamic values. toValue moves a box into a shared, constant BoxValue, and boxIn finds it again
 * by checking the runtime type, so other opaque values are told apart.
 */
#include "app/control/BrowserBoundingBox.h"

#include <memory>
#include <utility>

namespace kv::app {

BrowserBoundingBox::BrowserBoundingBox(ElementType type, platform::Rect frame, std::string description,
                                       std::optional<BoxColor> color, std::optional<long long> id,
                                       std::vector<std::string> selectors)
    : type(type), frame(frame), description(std::move(description)),
      color(color.value_or(BoxColor::greenColor())), id(id), selectors(std::move(selectors)) {
    // The names here are the parameters, not the members; frame is still intact, while description
    // has been moved from.
    if (type == ElementType::HTML)
        frameWebViewCoordinates = frame;
}

// The frame and description are read once, here; later changes in the element do not reach them.
BrowserBoundingBox::BrowserBoundingBox(const agent::UIElement& element,
                                       std::optional<platform::Rect> frameWebViewCoordinates,
                                       std::optional<BoxColor> color, std::optional<long long> id)
    : type(ElementType::UIElement), element(element), frame(element.frame().value_or(platform::Rect{})),
      frameWebViewCoordinates(frameWebViewCoordinates), description(element.overallDescription()),
      color(color.value_or(BoxColor::greenColor())), id(id) {}

namespace {

class BoxValue final : public agent::OpaqueValue {
public:
    explicit BoxValue(BrowserBoundingBox box) : box(std::move(box)) {}
    std::string description() const override {
        return "BrowserBoundingBox(" + std::string(toString(box.type)) + ", " +
               platform::toString(box.frame) + ", " + box.description + ")";
    }
    std::string typeName() const override { return "BrowserBoundingBox"; }

    BrowserBoundingBox box;
};

} // namespace

agent::Value toValue(BrowserBoundingBox box) {
    return agent::Value(agent::OpaquePtr(std::make_shared<const BoxValue>(std::move(box))));
}

// The pointer leads into the object the value holds, so it must not outlive the last value holding
// that box.
const BrowserBoundingBox* boxIn(const agent::Value& value) {
    const auto* opaque = value.get<agent::OpaquePtr>();
    if (!opaque || !*opaque)
        return nullptr;
    const auto* held = dynamic_cast<const BoxValue*>(opaque->get());
    return held ? &held->box : nullptr;
}

} // namespace kv::app
