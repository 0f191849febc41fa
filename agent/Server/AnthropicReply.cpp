/*
 * Turns the body of a computer-use reply into a JSON object, and such an object into text for the
 * log. A body that doesn't parse and one that parses to something else give errors of different
 * kinds. The log text is made from a copy: members are masked by name first, then the dumped text
 * passes through llm::redacted.
 */
#include "agent/Server/AnthropicReply.h"

#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"

#include <array>

namespace kv::agent {
namespace {

// Members that carry a credential or the machine's token; a reply that echoes the request must not
// put them in the log.
constexpr std::array<std::string_view, 6> secretMembers = {"Authorization", "authorization", "x-api-key",
                                                           "user-token",    "device-token",  "model_api_key"};

// The match is exact, case included, which is why "Authorization" has two entries.
bool namesSecret(std::string_view key) {
    for (auto member : secretMembers)
        if (key == member)
            return true;
    return false;
}

void redactMembers(nlohmann::json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // A matching member is replaced whole, even when its value is an object or array.
            if (namesSecret(it.key()))
                it.value() = "<redacted>";
            else
                redactMembers(it.value());
        }
    } else if (value.is_array()) {
        for (auto& element : value)
            redactMembers(element);
    }
}

} // namespace

std::expected<nlohmann::json, AnthropicRequestError> parseAnthropicReply(std::string_view body) {
    auto reply = llm::decode::parseReply(body);
    if (!reply)
        return std::unexpected(
            AnthropicRequestError{AnthropicRequestError::Kind::unreadableJSON,
                                  "The data couldn't be read because it isn't in the correct format: " +
                                      llm::redacted(reply.error()) + "."});
    if (!reply->is_object())
        return std::unexpected(
            AnthropicRequestError{AnthropicRequestError::Kind::invalidJSONResponse, "Invalid JSON response"});
    return std::move(*reply);
}

std::string redactedReplyText(const nlohmann::json& reply) {
    nlohmann::json copy = reply;
    redactMembers(copy);
    // Invalid UTF-8 becomes the replacement character; with the default handler dump would throw.
    return llm::redacted(copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace kv::agent
