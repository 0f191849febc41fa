/*
 * Looks up fields in decoded JSON and reports anything missing or of the wrong type as absent
 * instead of throwing. The typed readers all go through one lookup that also accepts values that
 * are not objects, so calls can be chained without checks between them. Where a pointer is
 * returned, it points into the caller's JSON and lives no longer than that value.
 */
#include "app/services/server/ReplyFields.h"

namespace kv::app {

// A member whose value is JSON null is found and returned; it is the type checks in the other
// readers that turn it into absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

std::optional<long long> integerMember(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    // The library stores non-negative parsed integers as unsigned, and converting one above
    // INT64_MAX would wrap to a negative number. So 9223372036854775808 reads as absent.
    if (value->is_number_unsigned()) {
        const auto n = value->get<unsigned long long>();
        if (n > static_cast<unsigned long long>(INT64_MAX))
            return std::nullopt;
        return static_cast<long long>(n);
    }
    return value->get<long long>();
}

std::optional<std::vector<std::string>> stringArrayMember(const nlohmann::json& object,
                                                          std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_array())
        return std::nullopt;
    // An empty array gives an empty list, not an absent one, and SavedAction::fromServerRecords
    // depends on that difference.
    std::vector<std::string> out;
    for (const auto& element : *value) {
        if (!element.is_string())
            return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

const nlohmann::json* objectArrayMember(const nlohmann::json& object, std::string_view key) {
    const auto* value = member(object, key);
    if (!value || !value->is_array())
        return nullptr;
    for (const auto& element : *value)
        if (!element.is_object())
            return nullptr;
    return value;
}

std::optional<std::string> firstChoiceContent(const nlohmann::json& reply) {
    const auto* choices = member(reply, "choices");
    // The empty check must precede front(), which is undefined on an empty array.
    if (!choices || !choices->is_array() || choices->empty())
        return std::nullopt;
    const auto* message = member(choices->front(), "message");
    if (!message)
        return std::nullopt;
    return stringMember(*message, "content");
}

} // namespace kv::app
