#pragma once
// The user's model behind an OpenAI-compatible endpoint (a hosted provider, a local llama-server or
// similar), asked through llm's OpenAI client. The key goes as the bearer token and is registered for
// redaction; no error text carries it. Replies are bounded by the request's answer size (counted while
// they arrive) and deadline.

#include "backend/model/ModelClient.h"
#include "backend/model/ModelEndpoint.h"
#include "llm/net/ReplyBounds.h"

#include <optional>
#include <string>

namespace kv::backend {

struct OpenAIModelOptions {
    ModelEndpoint endpoint;
    std::string model;
    std::optional<std::string> apiKey;
    // Deadline and speed bounds; the body bounds are set per request from its answer size.
    llm::net::ReplyBounds bounds;
    // The model asked for embeddings; unset: model.
    std::optional<std::string> embeddingModel;
};

class OpenAIModelClient : public ModelClient {
public:
    explicit OpenAIModelClient(OpenAIModelOptions options);

    std::string describe() const override;
    std::expected<std::string, ModelError> complete(const ModelRequest& request,
                                                    const platform::CancellationToken& cancellation) override;
    std::expected<std::string, ModelError> stream(const ModelRequest& request,
                                                  const std::function<void(const std::string&)>& onPiece,
                                                  const platform::CancellationToken& cancellation) override;
    // A refusal of the embeddings request (the server has no such model or no embeddings route) is
    // noEmbeddings.
    std::expected<std::vector<float>, ModelError>
    embedding(const std::string& text, const platform::CancellationToken& cancellation) override;

private:
    OpenAIModelOptions options_;
};

} // namespace kv::backend
