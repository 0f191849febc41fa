/*
 * Holds the client for one embedding model at a time: setUp takes the model, runAsync takes one
 * text and returns its result or an error, and the constructor only stores the configuration.
 */
#pragma once
// The hosted-embedding back end (OpenAI-compatible embeddings request; only the openai server).

#include "llm/LLMError.h"
#include "llm/LLMServer.h"
#include "llm/LanguageModel.h"
#include "llm/RemoteLLM.h"
#include "llm/openai/OpenAIClient.h"

#include <memory>
#include <mutex>
#include <optional>

namespace kv::llm {

class RemoteEmbedding {
public:
    // Servers and keys come from configuration.
    explicit RemoteEmbedding(Configuration configuration) : configuration_(std::move(configuration)) {}
    void setUp(LanguageModel type);
    RemoteOutcome<openai::EmbeddingsResult> runAsync(const std::string& text);

    LanguageModel type() const;
    bool hasService() const;
    static constexpr int64_t maxNumRetryLostNetwork = 3;

private:
    const Configuration configuration_;
    mutable std::mutex mutex_;
    // Null after construction, although type_ already names a model by then, because the
    // constructor makes no client.
    std::shared_ptr<openai::OpenAIClient> service_;
    std::optional<LLMServer> server_;
    LanguageModel type_ = LanguageModel::Case::text_embedding_3_small;
    int64_t lostNetworkRetryCounter_ = 0;
    std::optional<LLMError> missingServiceError_;
};

} // namespace kv::llm
