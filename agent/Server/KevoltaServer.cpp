/*
 * Sends one chat request to the back end and extracts the reply text. chatCompletion traces the
 * messages, resolves address and token, serializes the body once and then posts it, repeating the
 * same request when the connection is lost. A 200 reply goes to decodeChatReply, which tries the
 * strict ChatResponse reading first and falls back to firstContent. The mutex guards just the
 * chosen server URL, the one member that can change after construction.
 */
#include "agent/Server/KevoltaServer.h"

#include "agent/Server/ChatResponse.h"
#include "agent/Server/ServerLog.h"
#include "agent/Server/ServerRequest.h"
#include "llm/Configuration.h"
#include "llm/decode/ReplyJson.h"
#include "llm/decode/StrictReader.h"
#include "platform/core/Utf8.h"

namespace kv::agent {

using llm::LLMError;
using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using ChatRole = llm::openai::Role;

namespace {

void print(const std::string& line) {
    serverLog(ServerLogKind::print, line);
}

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10. For "é",
// bytes C3 A9, C3 counts and A9 doesn't, which gives 1.
std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// One line per message: role, and its text or the shape of its parts (an image shows its URL length).
void traceMessages(const std::vector<ChatMessage>& messages) {
    print("Incoming messages:");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const ChatMessage& message = messages[i];
        print("Message [" + std::to_string(i) + "]:");
        print("  Role: " + llm::openai::toString(message.role));
        // Parts are shown for user messages alone, the same condition backendMessagesJson uses, so
        // the trace matches what is sent.
        if (message.role == ChatRole::user && message.parts) {
            print("  Vision content with " + std::to_string(message.parts->size()) + " parts");
            for (std::size_t j = 0; j < message.parts->size(); ++j) {
                const ContentPart& part = (*message.parts)[j];
                if (part.type == ContentPart::Type::image)
                    print("    Part " + std::to_string(j) +
                          ": Image URL length: " + std::to_string(characterCount(part.imageUrl)));
                else
                    print("    Part " + std::to_string(j) + ": Text: " + part.text);
            }
        } else {
            print("  Content: " + message.text.value_or("nil"));
        }
    }
}

// The lenient reading: choices[0].message.content as a non-empty text.
std::optional<std::string> firstContent(const nlohmann::json& reply) {
    if (!reply.is_object())
        return std::nullopt;
    std::optional<std::string> content;
    // The readers need a place for their error, but this reading ignores it and reports a failure
    // as nullopt.
    std::string error;
    llm::decode::StrictReader r(reply, "", error);
    const nlohmann::json* choices = r.find("choices");
    // The emptiness check must come before front(), which is undefined on an empty array.
    if (!choices || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return std::nullopt;
    llm::decode::StrictReader choice(choices->front(), "choices[0]", error);
    if (const nlohmann::json* message = choice.find("message"); message && message->is_object())
        content = llm::decode::StrictReader(*message, "choices[0].message", error).lenientText("content");
    // An empty text counts as no content, as in the strict reading.
    if (!content || content->empty())
        return std::nullopt;
    return content;
}

} // namespace

nlohmann::ordered_json backendMessagesJson(const std::vector<ChatMessage>& messages) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ChatMessage& message : messages) {
        nlohmann::ordered_json item;
        item["role"] = llm::openai::toString(message.role);
        // Parts of a message with another role are not sent; such a message goes out with its
        // text.
        if (message.role == ChatRole::user && message.parts) {
            nlohmann::ordered_json parts = nlohmann::ordered_json::array();
            for (const ContentPart& part : *message.parts) {
                if (part.type == ContentPart::Type::image)
                    parts.push_back({{"type", "image"}, {"image_url", part.imageUrl}});
                else
                    parts.push_back({{"type", "text"}, {"text", part.text}});
            }
            item["content"] = std::move(parts);
        } else {
            item["content"] = message.text.value_or("");
        }
        list.push_back(std::move(item));
    }
    return list;
}

// The URL is read from the member context_, not from the parameter, which has been moved from by
// then. That works because context_ is declared before chosenServerURL_ and so is initialized
// first. The clock is held by reference and must outlive the server.
KevoltaServer::KevoltaServer(ServerContext context, TestEnvironment testEnv,
                             CloudFunctionsEnvironment languageServiceCFEnv, const platform::Clock& clock)
    : context_(std::move(context)), testEnv_(testEnv), languageServiceCFEnv_(languageServiceCFEnv),
      clock_(clock),
      chosenServerURL_(context_.configuration.setting("agent.server.applicationServerURL").value_or("")) {}

// Returns a copy made under the lock, so a concurrent setChosenServerURL can't change the text the
// caller holds.
std::string KevoltaServer::chosenServerURL() const {
    std::lock_guard lock(mutex_);
    return chosenServerURL_;
}

void KevoltaServer::setChosenServerURL(std::string url) {
    std::lock_guard lock(mutex_);
    chosenServerURL_ = std::move(url);
}

// Two readings in turn: the strict one, then a lenient one that needs just
// choices[0].message.content. A reply that lacks "usage", for example, fails the first but can
// still give its text through the second.
llm::LLMResult<std::string> KevoltaServer::decodeChatReply(const std::string& body) const {
    // Checked before the body is logged, so a body that isn't valid UTF-8 leaves no trace line.
    if (!platform::utf8::isValid(body))
        return std::unexpected(LLMError::noResponse);
    print("Raw response: " + body);
    const auto parsed = llm::decode::parseReply(body, llm::net::replyBounds(context_.configuration).maxDepth);
    if (!parsed) {
        print("Structured decoding failed: dataCorrupted: " + parsed.error());
        return std::unexpected(LLMError::noResponse);
    }
    const nlohmann::json& reply = *parsed;
    auto decoded = ChatResponse::decode(reply);
    // Two cases go on to the lenient reading: a failed strict decoding, which is logged, and a
    // decoded reply with no choices or an empty first text. The latter ends as noResponse, since
    // firstContent rejects the same things.
    if (!decoded)
        print("Structured decoding failed: " + decoded.error());
    else if (!decoded->choices.empty() && !decoded->choices.front().message.content.empty())
        return decoded->choices.front().message.content;
    if (auto content = firstContent(reply))
        return *content;
    return std::unexpected(LLMError::noResponse);
}

// Settings are checked before anything is sent, address first, so with both missing the caller
// gets modelNotReady rather than apiKeyError.
llm::LLMResult<std::string> KevoltaServer::chatCompletion(llmGoal goal,
                                                          const std::vector<ChatMessage>& messages,
                                                          const std::string& agentType,
                                                          const std::string& model) {
    traceMessages(messages);
    auto base = baseAddress(testEnv_, context_.configuration);
    if (!base) {
        serverLog(ServerLogKind::critical, "KevoltaServer chatCompletion: " + base.error().message);
        return std::unexpected(LLMError::modelNotReady);
    }
    auto token = bearerToken(testEnv_, context_.configuration);
    if (!token) {
        serverLog(ServerLogKind::critical, "KevoltaServer chatCompletion: " + token.error().message);
        return std::unexpected(LLMError::apiKeyError);
    }
    nlohmann::ordered_json body;
    body["goal"] = toString(goal);
    body["model"] = model;
    body["temperature"] = 0;
    body["stream"] = false;
    body["messages"] = backendMessagesJson(messages);
    body["agentType"] = agentType;
    std::string serialized;
    try {
        // dump throws on a string that isn't valid UTF-8. Caught here, the exception becomes an
        // ordinary failure result.
        serialized = body.dump();
    } catch (const nlohmann::json::exception&) {
        serverLog(ServerLogKind::critical, "KevoltaServer chatCompletion: a message is not valid UTF-8");
        return std::unexpected(LLMError::failure);
    }
    // Built once outside the loop, so each repetition sends the same bytes.
    const llm::net::HttpRequest request = jsonPost(*base + "/v1/chat/completions", *token,
                                                   std::move(serialized), context_, MissingUser::unknown);

    // Lost connections are repeated up to maxNumRetryLostNetwork times for this request.
    for (int retries = 0;; ++retries) {
        auto response = llm::net::performHttp(request);
        if (response) {
            // Any response ends the call, whatever its status; just transfer errors can reach the
            // repetition below.
            switch (response->status) {
            case 0:
                return std::unexpected(LLMError::networkError);
            case 429:
                return std::unexpected(LLMError::tokenLimit);
            case 200:
                return decodeChatReply(response->body);
            default:
                return std::unexpected(LLMError::failure);
            }
        }
        serverLog(ServerLogKind::critical, response.error().description);
        // Being offline is treated like a lost connection. Other transfer errors end the call at
        // once as failure.
        if (!isLostConnection(response.error()) && !isOffline(response.error()))
            return std::unexpected(LLMError::failure);
        // With maxNumRetryLostNetwork = 3, retries 0, 1 and 2 go round again and a loss at 3
        // returns networkError, so a request is sent at most four times.
        if (retries >= maxNumRetryLostNetwork)
            return std::unexpected(LLMError::networkError);
    }
}

} // namespace kv::agent
