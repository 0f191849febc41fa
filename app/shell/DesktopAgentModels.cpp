/*
 * Lets the graph-search agent use the model the user has set up, and falls back to the agent's own
 * models while there is none. userGraphSearchModels wraps both functions it is given, and the
 * wrappers share one UserModel, which picks the current client at every request. Chat failures are
 * reduced to the agent's error codes, while a model without embeddings is remembered and replaced
 * by the local embedding.
 */
#include "app/shell/DesktopAgentModels.h"

#include "agent/Orchestration/SentenceEmbedding.h"
#include "app/services/Logger.h"
#include "backend/model/ModelSettings.h"
#include "backend/model/ModelSource.h"

#include <memory>
#include <mutex>

namespace kv::app {
namespace {

using backend::ModelError;

// Reduces a back-end error to the few codes the agent knows. Of the refusals only 401 and 403
// point to the key; another status, such as 500, becomes failure.
llm::LLMError chatError(const ModelError& error) {
    switch (error.kind) {
    case ModelError::Kind::notConfigured:
    case ModelError::Kind::unavailable:
        return llm::LLMError::modelNotReady;
    case ModelError::Kind::refused:
        return error.status == 401 || error.status == 403 ? llm::LLMError::apiKeyError
                                                          : llm::LLMError::failure;
    case ModelError::Kind::transport:
    case ModelError::Kind::cancelled:
        return llm::LLMError::networkError;
    case ModelError::Kind::tooLong:
        return llm::LLMError::tokenLimit;
    case ModelError::Kind::malformed:
    case ModelError::Kind::empty:
    case ModelError::Kind::noEmbeddings:
        return llm::LLMError::noResponse;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return llm::LLMError::failure;
}

struct UserModel {
    llm::Configuration configuration;
    RunCancellation cancellation;
    backend::ModelSource source;

    std::mutex mutex;
    // The model last found to give no embeddings (guarded by mutex): asked no more while it is the
    // configured one.
    std::weak_ptr<backend::ModelClient> withoutEmbeddings;

    // Members are initialised in declaration order, so configuration is copied before the
    // parameter is moved into source. With source declared first, the copy would be taken from a
    // moved-from value.
    UserModel(llm::Configuration configuration, RunCancellation cancellation)
        : configuration(configuration), cancellation(std::move(cancellation)),
          source(std::move(configuration)) {}

    bool configured() const { return backend::ModelSettings::read(configuration).configured(); }
    // Calling an empty std::function throws, so without one a default token is used. It is fetched
    // for each request, to belong to the task running then.
    platform::CancellationToken token() const {
        return cancellation ? cancellation() : platform::CancellationToken{};
    }

    llm::LLMResult<std::string> chat(const agent::LMMAgent::Messages& messages) {
        auto client = source.current();
        if (!client) {
            // The agent gets only an error code, so the message is logged here or lost.
            Logger::error("desktop agent model: " + client.error().message);
            return std::unexpected(chatError(client.error()));
        }
        backend::ModelRequest request;
        request.messages = messages;
        auto answer = (*client)->complete(request, token());
        if (!answer) {
            Logger::error("desktop agent model: " + answer.error().message);
            return std::unexpected(chatError(answer.error()));
        }
        return std::move(*answer);
    }

    // Whether the client is known to give no embeddings; notes (and says) it when reason is given.
    bool givesNoEmbeddings(const std::shared_ptr<backend::ModelClient>& client) {
        std::lock_guard lock(mutex);
        // An expired weak_ptr locks to null and so equals no live client, even one created later
        // at the same address.
        return withoutEmbeddings.lock() == client;
    }
    void noteNoEmbeddings(const std::shared_ptr<backend::ModelClient>& client, const std::string& reason) {
        std::lock_guard lock(mutex);
        // Two requests can both find the model without embeddings; the second stops here, so the
        // log says it once.
        if (withoutEmbeddings.lock() == client)
            return;
        withoutEmbeddings = client;
        const auto local = agent::SentenceEmbedding::english();
        Logger::info(reason + " The desktop agent looks things up with the local embedding (" +
                     (local ? local->name() : std::string("none")) + ") instead.");
    }

    std::expected<std::vector<float>, std::string> embedding(const std::string& text) {
        auto client = source.current();
        if (!client)
            return std::unexpected(client.error().message);
        if (!givesNoEmbeddings(*client)) {
            auto vector = (*client)->embedding(text, token());
            if (vector)
                return std::move(*vector);
            // Only a model that has no embeddings leads to the local ones. A network failure, say,
            // is returned as it is and does not mark the model.
            if (vector.error().kind != ModelError::Kind::noEmbeddings)
                return std::unexpected(vector.error().message);
            noteNoEmbeddings(*client, vector.error().message);
        }
        return localEmbedding(text);
    }

    static std::expected<std::vector<float>, std::string> localEmbedding(const std::string& text) {
        const auto local = agent::SentenceEmbedding::english();
        if (!local)
            return std::unexpected(std::string("No local embedding is available."));
        auto vector = local->vector(text);
        if (!vector)
            return std::unexpected("The local embedding (" + local->name() + ") gave no vector.");
        return agent::toFloats(*vector);
    }
};

} // namespace

agent::GraphSearchModelChoice userGraphSearchModels(llm::Configuration configuration,
                                                    RunCancellation cancellation) {
    // The returned functions hold this shared state, so it lives as long as the last of them.
    auto user = std::make_shared<UserModel>(std::move(configuration), std::move(cancellation));
    return [user](agent::GraphSearchModels configured) {
        agent::GraphSearchModels chosen;
        chosen.conversation = [user, fallback = configured.conversation](const std::string& prompt) {
            // Decided when a conversation starts: one begun with the user's model keeps sending
            // its messages there, while each embedding below decides anew.
            if (!user->configured())
                return fallback(prompt);
            return agent::LMMAgent(
                [user](const agent::LMMAgent::Messages& messages) { return user->chat(messages); }, prompt);
        };
        chosen.embed = [user, fallback = configured.embed](const std::string& text) {
            return user->configured() ? user->embedding(text) : fallback(text);
        };
        return chosen;
    };
}

} // namespace kv::app
