#pragma once
// One conversation with a language model: the messages, oldest first, beginning with the system
// message, to which the owner adds user text (with a screenshot when it has one) and the model's
// replies. callLLMSafe asks for the next reply with a bounded number of attempts.
//
// Messages are chat-completions messages. A user message with an image holds two parts: the text
// first, then the image as a data URL whose media type is read from the image bytes (PNG, JPEG, GIF
// or WebP; JPEG when they name none of these), with its detail ("auto", "low" or "high").
// A conversation is used by one thread at a time, its owner's.

#include "llm/LLM.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::agent {

class Agent;

inline constexpr const char* kDefaultSystemPrompt = "You are a helpful assistant.";

// The data-URL media type of base64 image text, from its first bytes.
std::string_view imageMediaType(std::string_view base64);

class LMMAgent {
public:
    using Messages = std::vector<llm::openai::ChatMessage>;
    // Sends the messages and gives the reply text or the engine's error.
    using ChatFunction = std::function<llm::LLMResult<std::string>(const Messages&)>;

    // Answered by the facade's chat (no piece handler, the prompt template on, no injection test).
    explicit LMMAgent(std::shared_ptr<llm::LLM> engine, std::string systemPrompt = kDefaultSystemPrompt);
    // Answered by a function in the facade's place.
    explicit LMMAgent(ChatFunction chat, std::string systemPrompt = kDefaultSystemPrompt);

    std::shared_ptr<llm::LLM> engine;
    Messages messages;
    std::string system_prompt;

    // The system message with the text replaces the first message, whatever its role, or starts the
    // list.
    void setSystemPrompt(std::string text);
    // A given user role stays; any other (or none) follows the last message: none → the given role,
    // system → user, user → assistant, assistant → user, tool → the given role. An image goes out
    // only with a user message; otherwise empty text adds nothing, and so does a tool role (a tool
    // message needs a call identifier). A detail other than auto, low or high reads as auto.
    void addMessage(std::optional<llm::openai::Role> role, const std::string& text,
                    const std::optional<std::string>& imageBase64 = std::nullopt,
                    const std::string& detail = "high");
    // Sends the given messages (the conversation's own when none are given) with the user message,
    // if any, appended to what is sent; the conversation itself is unchanged. A failure prints
    // "Failed to get response. Error: <error>".
    llm::LLMResult<std::string> getResponse(const std::optional<std::string>& userMessage,
                                            const Messages& given);

private:
    ChatFunction chat_; // unset: the engine answers (none: the model is not ready)
};

// The next reply to the whole conversation, or the empty text. Nothing is sent while the agent's
// run is cancelled; a failed attempt prints "Attempt <n> failed: <error>" and is followed by a
// one-second pause on the clock (cut short by the cancellation); after three failures it prints
// "Max retries reached. Handling failure.". A reply that arrives once the run was cancelled is
// returned, and the agent's outcome is marked canceled.
std::string callLLMSafe(LMMAgent& conversation, Agent& agent, platform::Clock& clock);
// The same for the process-wide agent, on the system clock.
std::string callLLMSafe(LMMAgent& conversation);

} // namespace kv::agent
