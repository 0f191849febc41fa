/*
 * Reads an element's action names and the text of one attribute in a form the callers can use
 * directly: a read that fails or finds nothing gives an empty list or string, not an error.
 */
#include "app/control/controllers/AxControllerReads.h"

#include "agent/Core/ValueText.h"

namespace kv::app {

std::vector<std::string> actionList(const agent::UIElement& element) {
    return element.actionsAsStrings().value_or(std::vector<std::string>{});
}

std::string liveText(const agent::UIElement& element, const char* attribute) {
    auto value = element.attribute(attribute);
    // Two layers can be empty here: the read itself and the value it returned.
    if (!value || !*value)
        return "";
    if (const auto* text = std::get_if<std::string>(&(*value)->v))
        return *text;
    if (const auto* number = std::get_if<double>(&(*value)->v))
        return agent::formatSwiftDouble(*number);
    // An integer keeps its plain form, 3 as "3", where the double branch writes 3.0 as "3.0".
    if (const auto* integer = std::get_if<int64_t>(&(*value)->v))
        return std::to_string(*integer);
    return "";
}

} // namespace kv::app
