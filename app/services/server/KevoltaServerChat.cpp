// The subtask-planner request and the two chat completions of "/v1/chat/completions".

#include "app/services/server/KevoltaServer.h"

#include "app/services/FlattenChatMessage.h"
#include "app/services/Logger.h"
#include "app/services/ModelResponses.h"
#include "app/services/server/BodyFitting.h"
#include "app/services/server/CurrentDateTime.h"
#include "app/services/server/ModelFailureReply.h"
#include "app/services/server/ModelProvider.h"
#include "app/services/server/ReplyFields.h"
#include "app/services/server/TransferFailure.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "platform/core/Utf8.h"

#include <chrono>
#include <iostream>

namespace kv::app {
namespace {

using Clock = std::chrono::steady_clock;

// Measures with the steady clock, which changes of the system time do not disturb, and prints
// fractional seconds.
void printElapsed(std::string_view title, Clock::time_point start) {
    std::cout << title << ": " << std::chrono::duration<double>(Clock::now() - start).count() << " s"
              << std::endl;
}

// The "error" text of a 429 reply that is a JSON object, else the empty text.
LLMError tokenLimitFrom(const std::string& body) {
    // A body that is not JSON, or whose "error" is missing or not text, still gives a token limit
    // error, only with an empty text.
    auto reply = llm::decode::parseReply(body);
    return LLMError::tokenLimit(reply ? stringMember(*reply, "error").value_or("") : "");
}

// The reply of chatCompletion: an Anthropic message whose required fields are all present.
std::optional<std::string> anthropicMessageText(const nlohmann::json& reply, bool& decoded) {
    // Set to false first and to true only once every check has passed, so each early return
    // reports a malformed message. An empty result with this flag true means a well-formed message
    // without content.
    decoded = false;
    const auto* content = member(reply, "content");
    const auto* usage = member(reply, "usage");
    // The two pointers are tested before anything is read through them; the order of these
    // conditions matters.
    if (!content || !content->is_array() || !usage || !stringMember(reply, "id") ||
        !stringMember(reply, "model") || !stringMember(reply, "role") || !stringMember(reply, "type") ||
        !integerMember(*usage, "input_tokens") || !integerMember(*usage, "output_tokens"))
        return std::nullopt;
    // One block without text or type turns down the whole message, even when the first block, the
    // only one returned, is fine.
    for (const auto& block : *content)
        if (!stringMember(block, "text") || !stringMember(block, "type"))
            return std::nullopt;
    // These fields may be absent or null, but if they hold anything else it must be text: a number
    // here rejects the message.
    for (const char* optional : {"stop_reason", "stop_sequence"})
        if (const auto* value = member(reply, optional); value && !value->is_null() && !value->is_string())
            return std::nullopt;
    decoded = true;
    // The optionals are dereferenced without tests from here on because the checks above proved
    // each of them present. Moving this output higher would break that.
    std::cout << "Message ID: " << *stringMember(reply, "id") << "\nRole: " << *stringMember(reply, "role")
              << "\nModel: " << *stringMember(reply, "model") << "\nContent Text: "
              << (content->empty() ? std::string("No content") : *stringMember(content->front(), "text"))
              << "\nInput Tokens: " << *integerMember(*usage, "input_tokens")
              << "\nOutput Tokens: " << *integerMember(*usage, "output_tokens") << std::endl;
    if (content->empty())
        return std::nullopt;
    // Only the first block's text is the answer; later blocks are checked but not returned.
    return stringMember(content->front(), "text");
}

} // namespace

// Completes the caller's body, posts it to the given path and reads the answer's text in the form
// that belongs to the model. The body is taken by value because the missing fields are filled in
// here.
ServerResult<std::string>
KevoltaServer::callSubtaskPlanner(nlohmann::ordered_json body, std::string_view path, AgentType agentType,
                                  const platform::CancellationToken& cancellation) const {
    const auto start = Clock::now();
    // Setting a named field on a JSON array or a plain value throws, so anything but an object is
    // replaced by an empty one first.
    if (!body.is_object())
        body = nlohmann::ordered_json::object();
    // Overwrites any agent type in the body, unlike the time, system prompt and app version below,
    // where the caller's own value wins.
    body["agentType"] = rawValue(agentType);
    if (!body.contains("local_date_time"))
        body["local_date_time"] = currentDateTimeISO8601();
    if (!body.contains("user_system_prompt"))
        if (auto prompt = userDefaultString("userSystemPrompt"))
            body["user_system_prompt"] = *prompt;
    Logger::debug("Current app version: " + appVersionText());
    if (!body.contains("app_version"))
        body["app_version"] = appVersionText();
    // This name chooses the key's provider and the way the reply is read. The fallback is not
    // written into the body, so a request without a model goes out without one.
    const std::string model = body.contains("model") && body["model"].is_string()
                                  ? body["model"].get<std::string>()
                                  : "claude-3-5-sonnet";
    auto target = serverTarget();
    if (!target)
        return std::unexpected(target.error());
    // One leading slash is dropped because the URL adds its own: "/a/b" and "a/b" lead to the same
    // address.
    if (path.starts_with('/'))
        path.remove_prefix(1);
    const std::string url = target->base + "/" + std::string(path);
    auto request = baseRequest("POST", url);
    request.headers.emplace_back("Authorization", "Bearer " + target->token);
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("X-User-ID", signedInUserId());
    request.body = serializedBody(body).value_or("");
    // The key source may be unset, so it is tested before it is called. Without a key, or with an
    // empty one, the header is left out altogether.
    if (context_.modelKey)
        if (auto key = context_.modelKey(providerForModel(model)); key && !key->empty())
            request.headers.emplace_back("x-api-key", *key);
    // Both timings count from the same start, so the second includes the first: 0.1 s of
    // preparation and 2 s of transfer print as 0.1 and then 2.1.
    printElapsed("callSubtaskPlanner preprocessing", start);
    auto transfer = llm::net::performHttp(request, {}, cancellation);
    if (!transfer) {
        // A lost connection gets its own error kind; other transport failures, whatever their
        // cause, carry their description as an unknown error.
        if (transfer.error().kind == llm::net::TransportErrorKind::lostConnection)
            return std::unexpected(LLMError::networkError());
        return std::unexpected(LLMError::unknownError(transfer.error().description));
    }
    printElapsed("callSubtaskPlanner", start);
    if (transfer->status == 200) {
        if (auto text = ModelResponses::extractText(transfer->body, model))
            return *text;
        Logger::error("No response.");
        return std::unexpected(LLMError::noResponse());
    }
    // Tested before the body is searched for a model failure, so a 429 ends as a token limit
    // whatever its body says.
    if (transfer->status == 429) {
        Logger::error("Exceeded token limit.");
        return std::unexpected(LLMError::tokenLimit());
    }
    // Bytes that are not valid UTF-8 are kept out of the log; valid text is redacted before it is
    // written.
    if (platform::utf8::isValid(transfer->body))
        Logger::error("Error response: " + llm::redacted(transfer->body));
    // The user's model could not be asked (its server is down, refused, or answered unusably): the
    // reply says why, and the run ends with that cause.
    if (auto reply = llm::decode::parseReply(transfer->body))
        if (auto failure = modelFailureOf(*reply))
            return std::unexpected(*failure);
    // Reached when the reply names no model failure: the caller then gets the bare status, for
    // example "HTTP Status: 502".
    Logger::error("Unknown error statusCode: " + std::to_string(transfer->status));
    Logger::error("response: status " + std::to_string(transfer->status) + ", " + transfer->contentType);
    return std::unexpected(LLMError::unknownError("HTTP Status: " + std::to_string(transfer->status)));
}

// Sends the messages in their OpenAI form and returns the content of the first choice. Unlike
// chatCompletion it takes the model from the caller, uses temperature 0 and makes a single
// attempt.
ServerResult<std::string>
KevoltaServer::chatCompletionWithOpenAIMessages(llmGoal goal, std::string_view model,
                                                const std::vector<llm::openai::ChatMessage>& messages) const {
    nlohmann::ordered_json encoded = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        encoded.push_back(llm::openai::toJson(message));
    auto target = serverTarget();
    if (!target)
        return std::unexpected(target.error());
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["goal"] = toString(goal);
    body["user_id"] = signedInUserId();
    body["app_version"] = appVersionText();
    body["model"] = std::string(model);
    body["temperature"] = 0;
    body["messages"] = std::move(encoded);
    body["liteLLM"] = true;
    auto serialized = serializedBody(body);
    // Checked before the request is built, so a body that cannot be encoded is never sent.
    if (!serialized) {
        Logger::error("Error in serializating json messages from openai format");
        return std::unexpected(LLMError::modelNotReady());
    }
    auto request = baseRequest("POST", target->base + "/v1/chat/completions");
    const auto key = context_.modelKey ? context_.modelKey("anthropic") : std::nullopt;
    // The header is sent even without a key, then with an empty value; chatCompletionOnce leaves
    // it out in that case.
    request.headers.emplace_back("x-api-key", key.value_or(""));
    request.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(request);
    request.body = std::move(*serialized);
    auto transfer = llm::net::performHttp(request);
    if (!transfer)
        return std::unexpected(transferFailure(transfer.error(), LLMError::noResponse()));
    Logger::info("updateCloudFunctions: status code = " + std::to_string(transfer->status));
    if (transfer->status == 429)
        return std::unexpected(tokenLimitFrom(transfer->body));
    if (transfer->status == 200) {
        // Status 200 alone is not enough: the body must be a JSON object with a first choice that
        // holds content, otherwise the result is "no response".
        auto reply = llm::decode::parseReply(transfer->body);
        if (!reply || !reply->is_object())
            return std::unexpected(LLMError::noResponse());
        if (auto text = firstChoiceContent(*reply))
            return *text;
        Logger::error("unable to extract message");
        Logger::debug(std::to_string(transfer->body.size()) + " bytes");
        return std::unexpected(LLMError::noResponse());
    }
    std::string text = "HTTP Status: " + std::to_string(transfer->status);
    // The body's excerpt is added only if it is valid UTF-8, and it is redacted and limited in
    // length, because this text goes both to the log and to the caller.
    if (platform::utf8::isValid(transfer->body))
        text += ": " + llm::redactedExcerpt(transfer->body, errorBodyExcerptBytes);
    Logger::error(text);
    return std::unexpected(LLMError::unknownError(std::move(text)));
}

// Repeats the request for as long as chatCompletionOnce asks for it. The loop has no limit and no
// pause of its own: the retry budget decides when it ends, so retry must not be set without taking
// from that budget.
ServerResult<std::string> KevoltaServer::chatCompletion(llmGoal goal,
                                                        const std::vector<llm::openai::ChatMessage>& messages,
                                                        std::string_view agentType) {
    for (;;) {
        bool retry = false;
        auto result = chatCompletionOnce(goal, messages, agentType, retry);
        if (!retry)
            return result;
    }
}

// Makes one attempt and tells through retry whether the caller should make another. The body,
// target and key are built anew each time, so a repeat uses the configuration as it then stands.
ServerResult<std::string>
KevoltaServer::chatCompletionOnce(llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages,
                                  std::string_view agentType, bool& retry) {
    // Cleared at the start so that each return below, except the one that sets it, ends the
    // caller's loop.
    retry = false;
    nlohmann::ordered_json flat = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        flat.push_back(flattenChatMessage(message));
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["goal"] = toString(goal);
    body["model"] = "claude-3-5-sonnet";
    body["temperature"] = 0.7;
    body["stream"] = false;
    body["messages"] = std::move(flat);
    body["agentType"] = std::string(agentType);
    auto target = serverTarget();
    if (!target)
        return std::unexpected(target.error());
    auto request = baseRequest("POST", target->base + "/v1/chat/completions");
    if (context_.modelKey)
        if (auto key = context_.modelKey("anthropic"); key && !key->empty())
            request.headers.emplace_back("x-api-key", *key);
    request.headers.emplace_back("Authorization", "Bearer " + target->token);
    addSessionHeaders(request);
    request.body = serializedBody(body).value_or("");
    auto transfer = llm::net::performHttp(request);
    if (!transfer) {
        Logger::error(llm::redacted(transfer.error().description));
        const auto kind = transfer.error().kind;
        // Only a lost connection or being offline can lead to a repeat; other transport failures
        // and bad statuses are final.
        if (kind == llm::net::TransportErrorKind::lostConnection ||
            kind == llm::net::TransportErrorKind::offline) {
            // Both branches return the same error, but with retry set the caller discards it and
            // asks again. Once the budget refuses, the error reaches the user of chatCompletion.
            if (retryBudget_.tryTake()) {
                retry = true;
                return std::unexpected(LLMError::networkError());
            }
            return std::unexpected(LLMError::networkError());
        }
        return std::unexpected(LLMError::unknownError(transfer.error().description));
    }
    if (transfer->status == 429)
        return std::unexpected(tokenLimitFrom(transfer->body));
    if (transfer->status != 200)
        return std::unexpected(LLMError::unknownError("HTTP Status: " + std::to_string(transfer->status)));
    auto reply = llm::decode::parseReply(transfer->body);
    bool decoded = false;
    std::optional<std::string> text;
    if (reply && reply->is_object())
        text = anthropicMessageText(*reply, decoded);
    // Covers a body that is not JSON, JSON that is not an object, and an object that is not a
    // complete message. The parse error may be read only when parsing failed, hence the choice
    // below.
    if (!decoded) {
        std::cout << "Error decoding JSON: "
                  << (reply ? std::string("the reply is no message") : reply.error()) << std::endl;
        return std::unexpected(LLMError::noResponse());
    }
    // Here the message was well formed but its content list was empty; the caller gets the same
    // error as for a malformed one, without the decoding line on the console.
    if (!text)
        return std::unexpected(LLMError::noResponse());
    return *text;
}

} // namespace kv::app
