#pragma once
// The flat form of a chat message that the streaming language service and the back end take: an object
// with exactly "role" and "content", both texts.
//
//   role     "user" for a user message, "assistant" for every other one (system and tool included)
//   content  the message's text; a user message given as parts becomes one line per part, joined by
//            line feeds: "text: <text>" or "image_url: <address>", where an address longer than 100
//            characters keeps its first 100 followed by "...(truncated)". No text gives "".

#include "llm/openai/ChatTypes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <vector>

namespace kv::app {

inline constexpr std::size_t flattenedImageUrlLimit = 100;

nlohmann::ordered_json flattenChatMessage(const llm::openai::ChatMessage& message);

// Each message flattened, in order.
nlohmann::ordered_json flattenChatMessages(const std::vector<llm::openai::ChatMessage>& messages);

} // namespace kv::app
