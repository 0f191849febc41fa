/*
 * Requests embeddings from the OpenAI service and repeats a request whose connection was lost.
 * setUp() derives the client from the model's server and configuration, and until it succeeds
 * runAsync() just returns an error. runAsync() copies the shared fields under mutex_ and sends the
 * request with no lock held.
 */
#include "llm/RemoteEmbedding.h"

#include "llm/Log.h"

namespace kv::llm {

void RemoteEmbedding::setUp(LanguageModel t) {
    std::lock_guard lock(mutex_);
    type_ = t;
    lostNetworkRetryCounter_ = 0;
    // Dropped before the checks, so a failed set-up can't leave the previous model's client in
    // use.
    service_.reset();
    server_.reset();
    missingServiceError_.reset();
    auto server = t.server();
    if (!server) {
        systemLog("ERROR: Failed to get server type.");
        return;
    }
    if (server->kind() != LLMServer::Kind::openai) {
        systemLog("ERROR: Failed to get service.");
        return;
    }
    auto config = server->configuration(configuration_);
    if (!config) {
        systemLog("LLMServer openai: " + config.error().message);
        systemLog("ERROR: Failed to get service.");
        // Other causes leave the stored error unset, and runAsync() then reports noResponse.
        if (config.error().kind == ServerConfigError::Kind::missingKey)
            missingServiceError_ = LLMError::apiKeyError;
        return;
    }
    service_ = std::make_shared<openai::OpenAIClient>(std::move(*config));
    server_ = server;
}

RemoteOutcome<openai::EmbeddingsResult> RemoteEmbedding::runAsync(const std::string& text) {
    using Result = LLMResult<openai::EmbeddingsResult>;
    while (true) {
        // Copied afresh in each round, so a retry after another setUp() uses the new client and
        // model, while a running request keeps its own client alive.
        std::shared_ptr<openai::OpenAIClient> service;
        std::string model;
        std::optional<LLMError> missing;
        {
            std::lock_guard lock(mutex_);
            service = service_;
            model = type_.displayName();
            missing = missingServiceError_;
        }
        if (!service)
            return Result(std::unexpected(missing.value_or(LLMError::noResponse)));
        auto reply = service->embeddings(openai::EmbeddingsQuery{text, model});
        if (reply) {
            std::lock_guard lock(mutex_);
            lostNetworkRetryCounter_ = 0;
            return Result(std::move(*reply));
        }
        const auto& error = reply.error();
        if (error.isRateLimit())
            return Result(std::unexpected(LLMError::tokenLimit));
        if (error.kind == openai::OpenAIError::Kind::api)
            printProviderError("RemoteEmbedding runAsync", error);
        printLine("RemoteLLM runAsync received an error that is not a provider error reply: " +
                  error.description());
        if (error.isLostConnection()) {
            std::lock_guard lock(mutex_);
            // With a limit of 3, a call running alone from a count of 0 sends at most four
            // requests, the first and three retries.
            if (lostNetworkRetryCounter_ < maxNumRetryLostNetwork) {
                lostNetworkRetryCounter_ += 1;
                continue;
            }
        }
        return std::unexpected(error);
    }
}

LanguageModel RemoteEmbedding::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}

bool RemoteEmbedding::hasService() const {
    std::lock_guard lock(mutex_);
    return service_ != nullptr;
}

} // namespace kv::llm
