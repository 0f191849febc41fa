/*
 * Converts a node's action names to a list-valued AxValue and back, so that both directions agree
 * on the encoding.
 */
#include "platform/accessibility/ActionNamesAttribute.h"

namespace kv::platform {

AxValue actionNamesValue(const std::vector<std::string>& names) {
    AxValue::List list;
    for (const auto& name : names)
        list.push_back(AxValue(name));
    return AxValue(std::move(list));
}

std::optional<std::vector<std::string>> actionNamesFrom(const AxValue& value) {
    const auto* list = value.as<AxValue::List>();
    if (!list)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : *list) {
        const auto* name = item.as<std::string>();
        // One entry of another type rejects the whole value; no partial list comes back.
        if (!name)
            return std::nullopt;
        names.push_back(*name);
    }
    return names;
}

} // namespace kv::platform
