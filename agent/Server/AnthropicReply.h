#pragma once
// The computer-use service's reply: the body read as a JSON object through the bounded reader, and
// its text for the log with every member that names a secret replaced.

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace kv::agent {

struct AnthropicRequestError {
    enum class Kind {
        missingConfiguration, // no language-service base address or no cloud-function token
        transport,            // the transfer failed (also a cancelled one)
        cancelled,
        unreadableJSON,      // the body is no JSON text
        invalidJSONResponse, // the body parses, but not to an object
    };
    Kind kind = Kind::transport;
    std::string description; // never holds a header value
};

// The reply body read as a JSON object.
std::expected<nlohmann::json, AnthropicRequestError> parseAnthropicReply(std::string_view body);

// The reply's text for the log, with every member that names a secret replaced by "<redacted>".
std::string redactedReplyText(const nlohmann::json& reply);

} // namespace kv::agent
