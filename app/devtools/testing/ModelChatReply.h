#pragma once
// How the model chat shows a reply that was not streamed, the first rule that applies:
//   an error                                   "Error: " + the error's description
//   choices[0].message.content is text         that text
//   content[0].text is text                    that text
//   anything else (also {} and {"choices": []}) the whole object as JSON text

#include "app/services/server/LLMError.h"

#include <nlohmann/json.hpp>

#include <string>

namespace kv::app {

std::string modelChatReplyText(const ServerResult<nlohmann::json>& reply);

// A streamed line appended to what the editor shows.
std::string appendStreamedLine(const std::string& shown, std::string_view line);

} // namespace kv::app
