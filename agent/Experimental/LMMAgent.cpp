/*
 * Keeps a chat's message list and obtains replies for it. addMessage settles a role from the last
 * message before it appends anything, and getResponse sends a copy of the list through the chat
 * function or, when none is set, the facade. callLLMSafe repeats getResponse after failures and
 * reads the agent's cancellation flag before the first request, after a reply and after each pause
 * between attempts.
 */
#include "agent/Experimental/LMMAgent.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/Core/OutcomeV2.h"
#include "llm/Log.h"

#include <chrono>

namespace kv::agent {

namespace {

using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using ChatRole = llm::openai::Role;

// An explicit role other than user survives only on an empty list or after a tool message.
// Elsewhere the last message decides, so system given after user gives assistant. The result may
// still be unset, which addMessage reads as user for text but not for an image.
std::optional<ChatRole> resolvedRole(std::optional<ChatRole> given, const LMMAgent::Messages& messages) {
    if (given == ChatRole::user || messages.empty())
        return given;
    switch (messages.back().role) {
    case ChatRole::system:
        return ChatRole::user;
    case ChatRole::user:
        return ChatRole::assistant;
    case ChatRole::assistant:
        return ChatRole::user;
    case ChatRole::tool:
        return given;
    }
    return given;
}

// The comparison is case-sensitive, so "HIGH" becomes "auto".
std::string knownDetail(const std::string& detail) {
    return detail == "low" || detail == "high" ? detail : "auto";
}

} // namespace

// Matches the encoded text itself, so nothing is decoded: fixed leading bytes give fixed leading
// base64 characters. "R0lGODlhAQAB" gives image/gif, while "AAAA" or an empty text matches no
// entry and gives image/jpeg. The returned view points at a literal and outlives the argument.
std::string_view imageMediaType(std::string_view base64) {
    struct Signature {
        std::string_view prefix;
        std::string_view type;
    };
    static constexpr Signature signatures[] = {
        {"iVBORw0KGgo", "image/png"}, {"/9j/", "image/jpeg"},  {"R0lGODdh", "image/gif"},
        {"R0lGODlh", "image/gif"},    {"UklGR", "image/webp"},
    };
    for (const auto& s : signatures)
        if (base64.starts_with(s.prefix))
            return s.type;
    return "image/jpeg";
}

LMMAgent::LMMAgent(std::shared_ptr<llm::LLM> facade, std::string systemPrompt) : engine(std::move(facade)) {
    setSystemPrompt(std::move(systemPrompt));
}

LMMAgent::LMMAgent(ChatFunction chat, std::string systemPrompt) : chat_(std::move(chat)) {
    setSystemPrompt(std::move(systemPrompt));
}

void LMMAgent::setSystemPrompt(std::string text) {
    system_prompt = std::move(text);
    // Built from the member, because text has already been moved from.
    ChatMessage message = ChatMessage::system(system_prompt);
    if (messages.empty())
        messages.push_back(std::move(message));
    else
        messages[0] = std::move(message);
}

void LMMAgent::addMessage(std::optional<ChatRole> role, const std::string& text,
                          const std::optional<std::string>& imageBase64, const std::string& detail) {
    const std::optional<ChatRole> resolved = resolvedRole(role, messages);
    // An unset role does not equal user, so an image on an empty list or after a tool message is
    // dropped and its text goes out alone.
    if (imageBase64 && resolved == ChatRole::user) {
        ContentPart image = ContentPart::makeImage("data:" + std::string(imageMediaType(*imageBase64)) +
                                                   ";base64," + *imageBase64);
        image.detail = knownDetail(detail);
        messages.push_back(ChatMessage::user({ContentPart::makeText(text), std::move(image)}));
        return;
    }
    // A user message with an image has already been added above, even with empty text.
    if (text.empty())
        return;
    switch (resolved.value_or(ChatRole::user)) {
    case ChatRole::system:
        messages.push_back(ChatMessage::system(text));
        break;
    case ChatRole::user:
        messages.push_back(ChatMessage::user(text));
        break;
    case ChatRole::assistant:
        messages.push_back(ChatMessage::assistant(text));
        break;
    case ChatRole::tool:
        break; // needs a tool-call identifier, which is not given here
    }
}

llm::LLMResult<std::string> LMMAgent::getResponse(const std::optional<std::string>& userMessage,
                                                  const Messages& given) {
    // A copy, so the user message appended below never reaches the conversation.
    Messages list = given.empty() ? messages : given;
    if (userMessage)
        list.push_back(ChatMessage::user(*userMessage));
    // Stands as the answer when neither a chat function nor an engine is set.
    llm::LLMResult<std::string> reply = std::unexpected(llm::LLMError::modelNotReady);
    if (chat_)
        reply = chat_(list);
    else if (engine)
        reply = engine->chats(list, {}, true, false);
    if (!reply)
        llm::printLine("Failed to get response. Error: " + llm::caseName(reply.error()));
    return reply;
}

std::string callLLMSafe(LMMAgent& conversation, Agent& agent, platform::Clock& clock) {
    constexpr int attempts = 3;
    if (agent.isCancelling.load())
        return "";
    // The loop ends only through its returns: a reply, the third failure, or a cancellation seen
    // after a pause.
    for (int attempt = 0;; ++attempt) {
        auto reply = conversation.getResponse(std::nullopt, {});
        if (reply) {
            if (agent.isCancelling.load()) {
                // An existing outcome is changed in place; a new one is made only when the agent
                // has none.
                if (auto outcome = agent.outcome())
                    outcome->setResult(OutcomeType::canceled);
                else
                    agent.setOutcome(OutcomeV2::make(OutcomeType::canceled));
            }
            return std::move(*reply);
        }
        llm::printLine("Attempt " + std::to_string(attempt + 1) + " failed: " + llm::caseName(reply.error()));
        // attempt counts from 0, so the value 2 is the third failure. It too is followed by a
        // pause, which makes three pauses for three failures.
        if (attempt == attempts - 1) {
            llm::printLine("Max retries reached. Handling failure.");
            clock.sleep(std::chrono::seconds(1), agent.isCancelling.token());
            return "";
        }
        clock.sleep(std::chrono::seconds(1), agent.isCancelling.token());
        // The pause may have been cut short by a cancellation, so the flag is read again before
        // another request goes out.
        if (agent.isCancelling.load())
            return "";
    }
}

std::string callLLMSafe(LMMAgent& conversation) {
    return callLLMSafe(conversation, sharedAgent(), platform::systemClock());
}

} // namespace kv::agent
