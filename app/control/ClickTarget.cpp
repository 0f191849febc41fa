#include "app/control/ClickTarget.h"

namespace kv::app {

std::optional<ClickTarget> clickTargetFromValue(const agent::Value& value) {
    if (const auto* number = value.get<int64_t>())
        return ClickTarget(*number);
    if (const auto* text = value.string())
        return ClickTarget(*text);
    if (const auto* box = boxIn(value))
        return ClickTarget(*box);
    if (const auto* element = value.get<agent::ElementPtr>())
        if (auto resolved = agent::UIElement::fromRef(*element))
            return ClickTarget(*resolved);
    return std::nullopt;
}

agent::Value toValue(const ClickTarget& target) {
    struct Convert {
        agent::Value operator()(int64_t number) const { return agent::Value(number); }
        agent::Value operator()(const BrowserBoundingBox& box) const { return toValue(box); }
        agent::Value operator()(const agent::UIElement& element) const { return agent::Value(element.ref()); }
        agent::Value operator()(const std::string& text) const { return agent::Value(text); }
    };
    return std::visit(Convert{}, target);
}

} // namespace kv::app
