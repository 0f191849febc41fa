#pragma once
// Putting a route's prompt to the user's model: the rendered prompt as a system and a user message,
// screenshots as image parts of the user message, page texts clipped to a size a model can take.

#include "backend/core/Reply.h"
#include "backend/model/ModelSource.h"
#include "backend/model/PromptLibrary.h"
#include "backend/routes/ModelAnswer.h"
#include "backend/routes/ModelRoutes.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::backend {

struct ModelQuestion {
    Prompt prompt;
    // data: URLs of images the model is shown with the user message.
    std::vector<std::string> images;
    std::size_t maxAnswerBytes = 64 * 1024;
};

// A refusal that says the request itself was not acceptable, as servers answer an image part given
// to a model that takes none.
bool refusedAsBadRequest(const ModelError& error);

// Asks the configured model. A conversation with images that the model's server refuses as a bad
// request (a model that takes no images) is asked once more without them.
std::expected<std::string, ModelError> askModel(ModelSource& source,
                                                std::vector<llm::openai::ChatMessage> messages,
                                                std::size_t maxAnswerBytes,
                                                const platform::CancellationToken& cancellation);
// The prompt as a system and a user message, the images as parts of the user message.
std::vector<llm::openai::ChatMessage> questionMessages(const ModelQuestion& question);

using PromptValues = std::map<std::string, std::string>;

// Renders the named prompt and asks the model; the error is the route's reply (500 for a prompt file
// that cannot be used, the model's error reply otherwise).
std::expected<std::string, Reply> askWithPrompt(const ModelRoutesServices& services,
                                                std::string_view promptName, const PromptValues& values,
                                                std::vector<std::string> images,
                                                const platform::CancellationToken& cancellation);
// The same, with the program taken out of the answer (an answer without one: 502).
std::expected<ProgramAnswer, Reply> askForProgram(const ModelRoutesServices& services,
                                                  std::string_view promptName, const PromptValues& values,
                                                  std::vector<std::string> images,
                                                  const platform::CancellationToken& cancellation);

// The request's body as a JSON object, or the 400 reply that says why it is not one.
std::expected<nlohmann::json, Reply> requestBody(const Request& request);

// The request's "messages", chat messages in the OpenAI format (a text content or a list of parts), or
// the 400 reply that says what is wrong with them.
std::expected<std::vector<llm::openai::ChatMessage>, Reply> requestMessages(const nlohmann::json& body);

// The language service's conversation as the model is to read it. Its client's wire form knows only
// the user and assistant roles, so the instructions it puts first arrive as assistant turns: the turns
// before the first user turn (system ones as well) become one system turn, their texts joined by a
// blank line. A conversation without a user turn, or one that starts with it, is left as it is.
std::vector<llm::openai::ChatMessage> withLeadingInstructions(std::vector<llm::openai::ChatMessage> messages);

// A route handler that calls handler with the services.
using ModelHandler = Reply (*)(const ModelRoutesServices&, const Request&,
                               const platform::CancellationToken&);
Handler bound(const ModelRoutesServices& services, ModelHandler handler);

// A screenshot as a request carries it (base64 of a JPEG, PNG, GIF or WebP file, or already a data:
// URL) as a data: URL; absent for an empty or unreadable text.
std::optional<std::string> imageDataURL(std::string_view text);

// The text cut at a character boundary to at most maxBytes, with a note where it was cut.
std::string clipped(std::string_view text, std::size_t maxBytes);

// The string member of a JSON object, or the empty text.
std::string textMember(const nlohmann::json& object, std::string_view key);
// A member of any JSON type as prompt text: a string as it is, other values as JSON, nothing for null
// or an empty object.
std::string anyText(const nlohmann::json& object, std::string_view key);
// The screenshots a request carries under the keys (strings, or arrays of strings) as data: URLs.
std::vector<std::string> imagesOf(const nlohmann::json& object, std::initializer_list<std::string_view> keys);

} // namespace kv::backend
