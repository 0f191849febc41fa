/*
 * Turns a posted JSON text into a typed request, or into nothing at the first rule it breaks. Each
 * value's kind is tested before it is read, because the JSON library throws when asked for a value
 * of another kind.
 */
#include "app/browser/WebAPILocationMessage.h"

#include <nlohmann/json.hpp>

namespace kv::app {
namespace {

// A page posts a few short keys; anything longer is not a request of its geolocation script.
constexpr std::size_t maximumBodySize = 4096;

// A missing or null key succeeds and leaves the field empty; false means only that the value has
// the wrong kind.
template <class T> bool readOptional(const nlohmann::json& object, const char* key, std::optional<T>& out) {
    const auto at = object.find(key);
    if (at == object.end() || at->is_null())
        return true;
    if constexpr (std::is_same_v<T, bool>) {
        if (!at->is_boolean())
            return false;
    } else if (!at->is_number()) {
        return false;
    }
    out = at->get<T>();
    return true;
}

std::optional<WebAPILocationMessage::Command> commandNamed(const std::string& name) {
    using C = WebAPILocationMessage::Command;
    if (name == "getCurrentPosition")
        return C::getCurrentPosition;
    if (name == "watchPosition")
        return C::watchPosition;
    if (name == "clearWatch")
        return C::clearWatch;
    return std::nullopt;
}

} // namespace

std::optional<WebAPILocationMessage> parseWebAPILocationMessage(std::string_view body) {
    if (body.size() > maximumBodySize)
        return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value, which is no object and so fails
    // the next test.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto id = json.find("id");
    const auto command = json.find("command");
    if (id == json.end() || !id->is_number() || command == json.end() || !command->is_string())
        return std::nullopt;
    WebAPILocationMessage message;
    message.id = id->get<double>();
    // Names are matched exactly, case included.
    const auto named = commandNamed(command->get<std::string>());
    if (!named)
        return std::nullopt;
    message.command = *named;
    if (const auto options = json.find("options"); options != json.end() && !options->is_null()) {
        if (!options->is_object())
            return std::nullopt;
        // Options are set only after all three keys have been read. An empty object gives options
        // with no fields set, while null leaves them absent.
        WebAPILocationMessage::Options read;
        if (!readOptional(*options, "maximumAge", read.maximumAge) ||
            !readOptional(*options, "timeout", read.timeout) ||
            !readOptional(*options, "enableHighAccuracy", read.enableHighAccuracy))
            return std::nullopt;
        message.options = read;
    }
    return message;
}

} // namespace kv::app
