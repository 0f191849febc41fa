#pragma once
// A client of an OpenAI-compatible server: awaited chat, streamed chat (server-sent events parsed as
// they arrive) and embeddings. Requests run on the calling thread, one curl handle each.

#include "llm/net/HttpClient.h"
#include "llm/openai/ChatTypes.h"

#include <atomic>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace kv::llm::openai {

struct OpenAIConfiguration {
    std::string token;
    std::optional<std::string> organizationIdentifier;
    std::string host;
    int port = 443;
    std::string basePath;
    std::string scheme = "https";
    double timeoutInterval = 60.0;
    // Extra trust anchor for a private server; verification itself is never switched off.
    std::optional<std::string> caFile;
    // Deadline, speed, size and nesting bounds of every request and reply.
    net::ReplyBounds bounds;

    std::string baseURL() const;
};

struct OpenAIError {
    enum class Kind { api, transport, httpStatus, decoding };
    Kind kind = Kind::decoding;
    APIErrorBody api;              // api
    net::TransportError transport; // transport
    long status = 0;               // api, httpStatus
    std::string detail;            // decoding

    // Never holds a request header or key: every text taken from a reply passes redaction (Log.h)
    // before it is kept here.
    std::string description() const;
    std::string localizedDescription() const;
    // The provider's rate limit: "type" "tokens" with "code" "rate_limit_exceeded".
    bool isRateLimit() const;
    bool isLostConnection() const;
};

using StreamValue = std::expected<ChatStreamResult, OpenAIError>;

// The most a chat reply (its whole body, or its whole stream) may hold whatever larger bound is
// configured: a real answer is far smaller, and a broken or hostile model server must not fill memory.
inline constexpr std::size_t maxChatReplyBytes = std::size_t(16) << 20;

// bounds with the reply size no larger than a chat reply may be.
net::ReplyBounds chatReplyBounds(net::ReplyBounds bounds);
// A transport failure of a chat request; one that ran past the size bound says so in MiB.
net::TransportError chatTransportError(net::TransportError error, const net::ReplyBounds& bounds);

class OpenAIClient {
public:
    explicit OpenAIClient(OpenAIConfiguration configuration) : configuration_(std::move(configuration)) {}

    // A cancelled token aborts the request with a transport error of kind `cancelled`.
    std::expected<ChatResult, OpenAIError> chats(const ChatQuery& query,
                                                 const platform::CancellationToken& cancellation = {}) const;
    // Blocks until the stream ends; onValue receives each chunk or in-stream error value. Returns the
    // error the stream ended with, if any: a reply that is not an event stream, and a stream that ends
    // without its "[DONE]" marker, are decoding errors. A cancelled token aborts the transfer quietly.
    std::optional<OpenAIError> chatsStream(const ChatQuery& query,
                                           const std::function<void(StreamValue)>& onValue,
                                           const platform::CancellationToken& cancellation = {}) const;
    std::expected<EmbeddingsResult, OpenAIError>
    embeddings(const EmbeddingsQuery& query, const platform::CancellationToken& cancellation = {}) const;

    const OpenAIConfiguration& configuration() const { return configuration_; }

private:
    net::HttpRequest makeRequest(const std::string& path, std::string body,
                                 const net::ReplyBounds& bounds) const;
    std::expected<nlohmann::json, OpenAIError> post(const std::string& path, std::string body,
                                                    const net::ReplyBounds& bounds,
                                                    const platform::CancellationToken& cancellation) const;

    OpenAIConfiguration configuration_;
};

// Decodes a non-success reply body into the matching error: an API error, a decoding error when the
// body's error object is malformed, or the bare HTTP status otherwise.
OpenAIError errorFromReply(long status, const std::string& body,
                           std::size_t maxDepth = net::ReplyBounds{}.maxDepth);

// The same error with every text that came from outside passed through redaction.
OpenAIError redactedError(OpenAIError error);

} // namespace kv::llm::openai
