#pragma once
// The user's own model as the back end's routes see it: one conversation in, one answer out, or the
// answer piece by piece. Two kinds exist: an OpenAI-compatible endpoint and a GGUF file run in-process
// (ModelSettings.h says which the user configured). Every call takes the request's cancellation token.

#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::backend {

struct ModelError {
    enum class Kind {
        notConfigured, // no model set up, or one that cannot be read: the user has to choose one
        unavailable,   // the configured model could not be started (a GGUF file that does not load)
        refused,       // the model's server refused (status, key, quota)
        transport,     // could not reach it, the reply broke off or missed its deadline
        malformed,     // a reply that is not the protocol's shape
        empty,         // a well-formed reply without any text
        tooLong,       // the answer ran past the bound
        cancelled,
        noEmbeddings, // the model gives no embedding vectors (a GGUF chat model, an endpoint without one)
    };
    Kind kind = Kind::malformed;
    // Safe to show and log: never holds a key.
    std::string message;
    // The HTTP status of a refusal (0 otherwise).
    long status = 0;
};

std::string toString(ModelError::Kind kind);

// A message's text: its text content, or its text parts joined by a blank line (images left out).
std::string messageText(const llm::openai::ChatMessage& message);

struct ModelRequest {
    std::vector<llm::openai::ChatMessage> messages;
    // The answer is cut off (a tooLong error) past this many bytes.
    std::size_t maxAnswerBytes = 64 * 1024;
    // The whole call ends (a transport error) after this long; absent: the configuration's request
    // deadline ("llm.request.deadlineSeconds").
    std::optional<std::chrono::milliseconds> deadline;
};

class ModelClient {
public:
    virtual ~ModelClient() = default;
    // A name for logs and the settings' "Test" answer, e.g. "gpt-4o-mini at https://host/v1".
    virtual std::string describe() const = 0;
    virtual std::expected<std::string, ModelError>
    complete(const ModelRequest& request, const platform::CancellationToken& cancellation) = 0;
    // Pieces as they arrive; the whole answer at the end. The default asks complete() and hands the
    // answer over as one piece.
    virtual std::expected<std::string, ModelError>
    stream(const ModelRequest& request, const std::function<void(const std::string&)>& onPiece,
           const platform::CancellationToken& cancellation);
    // The text's embedding vector. The default has none (noEmbeddings).
    virtual std::expected<std::vector<float>, ModelError>
    embedding(const std::string& text, const platform::CancellationToken& cancellation);
};

} // namespace kv::backend
