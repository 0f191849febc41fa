/*
 * Finds the words in a failed reply and returns them trimmed, redacted and shortened. A body that
 * parses is searched for known fields; one that does not is used as it stands.
 */
#include "app/services/server/ErrorReplyText.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/services/server/ReplyFields.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/Utf8.h"

namespace kv::app {
namespace {

std::optional<std::string> jsonErrorText(const nlohmann::json& reply) {
    if (auto error = stringMember(reply, "error"))
        return error;
    // An "error" without a text message does not end the search; the top-level "message" is still
    // tried.
    if (const auto* error = member(reply, "error"))
        if (auto message = stringMember(*error, "message"))
            return message;
    return stringMember(reply, "message");
}

} // namespace

std::optional<std::string> errorReplyText(std::string_view body, std::size_t maxBytes, std::size_t maxDepth) {
    if (!platform::utf8::isValid(body))
        return std::nullopt;
    std::optional<std::string> words;
    if (auto reply = llm::decode::parseReply(body, maxDepth))
        words = jsonErrorText(*reply);
    else
        words = std::string(body);
    // JSON without a known field ends here, so raw JSON is not passed on as the words.
    if (!words)
        return std::nullopt;
    const std::string trimmed = agent::trimWhitespaceAndNewlines(*words);
    if (trimmed.empty())
        return std::nullopt;
    // Trimming comes first, so surrounding blanks do not use up maxBytes.
    return llm::redactedExcerpt(trimmed, maxBytes);
}

} // namespace kv::app
