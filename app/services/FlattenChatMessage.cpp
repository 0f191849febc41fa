/*
 * Reduces a chat message to its role and one text. Parts are turned into lines one by one, with
 * long image addresses shortened on the way, and the list form applies the same step to each
 * message.
 */
#include "app/services/FlattenChatMessage.h"

#include "platform/core/Graphemes.h"

namespace kv::app {
namespace {

using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using llm::openai::Role;

// Counted in characters as a person sees them, so an address is never cut inside a character.
std::string shortenedUrl(const std::string& url) {
    // A character takes at least one byte, so an address of up to 100 bytes needs no character
    // count.
    if (url.size() <= flattenedImageUrlLimit || platform::graphemeCount(url) <= flattenedImageUrlLimit)
        return url;
    return platform::graphemePrefix(url, flattenedImageUrlLimit) + "...(truncated)";
}

std::string partLine(const ContentPart& part) {
    switch (part.type) {
    case ContentPart::Type::text:
        return "text: " + part.text;
    case ContentPart::Type::image:
        return "image_url: " + shortenedUrl(part.imageUrl);
    }
    return {};
}

std::string flatContent(const ChatMessage& message) {
    // Parts are read only for user messages; other roles, and users without parts, use the plain
    // text.
    if (message.role == Role::user && message.parts) {
        std::string joined;
        for (const auto& part : *message.parts) {
            if (&part != &message.parts->front())
                joined += '\n';
            joined += partLine(part);
        }
        return joined;
    }
    return message.text.value_or("");
}

} // namespace

nlohmann::ordered_json flattenChatMessage(const ChatMessage& message) {
    nlohmann::ordered_json flat;
    flat["role"] = message.role == Role::user ? "user" : "assistant";
    flat["content"] = flatContent(message);
    return flat;
}

nlohmann::ordered_json flattenChatMessages(const std::vector<ChatMessage>& messages) {
    // Starting from an array makes an empty input give [] and not null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        list.push_back(flattenChatMessage(message));
    return list;
}

} // namespace kv::app
