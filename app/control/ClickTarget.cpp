/*
 * Converts click targets between the agent's dynamic values and the typed variant. Reading tries
 * one kind after another and takes the first that fits; writing visits the variant.
 */
#include "app/control/ClickTarget.h"

#include <cmath>

namespace kv::app {

// Among doubles, 3.0 becomes 3, while 2.5 and NaN fail the trunc comparison and infinity fails the
// size limit.
std::optional<ClickTarget> clickTargetFromValue(const agent::Value& value) {
    if (const auto* number = value.get<int64_t>())
        return ClickTarget(*number);
    // Script numbers arrive as doubles: a whole one is a set-of-marks number too.
    if (const auto* real = value.get<double>();
        real && std::trunc(*real) == *real && std::fabs(*real) <= 9007199254740992.0)
        return ClickTarget(static_cast<int64_t>(*real));
    if (const auto* text = value.string())
        return ClickTarget(*text);
    if (const auto* box = boxIn(value))
        return ClickTarget(*box);
    // An element reference that fromRef cannot resolve falls through to the absent result.
    if (const auto* element = value.get<agent::ElementPtr>())
        if (auto resolved = agent::UIElement::fromRef(*element))
            return ClickTarget(*resolved);
    return std::nullopt;
}

agent::Value toValue(const ClickTarget& target) {
    struct Convert {
        agent::Value operator()(int64_t number) const { return agent::Value(number); }
        // The box overload of toValue is the exact match, so this does not call the variant
        // overload again.
        agent::Value operator()(const BrowserBoundingBox& box) const { return toValue(box); }
        agent::Value operator()(const agent::UIElement& element) const { return agent::Value(element.ref()); }
        agent::Value operator()(const std::string& text) const { return agent::Value(text); }
    };
    return std::visit(Convert{}, target);
}

} // namespace kv::app
