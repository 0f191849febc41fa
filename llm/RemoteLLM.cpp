/*
 * Sends chat requests to a hosted model and works round some failures: on the blocking and
 * streamed paths a rate limit moves an automatic set-up to the next model of a fixed sequence, and
 * a lost connection is retried a bounded number of times. Set-up picks the model, its server and a
 * client under mutex_; requests then work from a snapshot of that state and hold no lock while
 * they talk to the server. runAsync blocks its caller, whereas runStream and runWithCompletion
 * post their requests to workers_. A new stream cancels the one before it.
 */
#include "llm/RemoteLLM.h"

#include "llm/Log.h"

namespace kv::llm {

using openai::ChatQuery;
using openai::ChatResult;
using openai::OpenAIError;

// Order in which automatic mode tries models, indexed by fallbackIndex_. Its length is repeated as
// the literal 3 in setUpLocked, runAsync and streamOnce, so a longer or shorter list means
// changing those too.
const std::vector<LanguageModel>& RemoteLLM::modelFallbackSequence() {
    static const std::vector<LanguageModel> sequence = {LanguageModel::Case::llama3_70b_fast,
                                                        LanguageModel::Case::llama3_8b_fast,
                                                        LanguageModel::Case::llama3_70b_lepton};
    return sequence;
}

// Reads error.api, so callers check for Kind::api first; they have also dealt with rate limits by
// then, which is what the first line relies on.
void printProviderError(const std::string& where, const OpenAIError& error) {
    printLine(where + " received a provider error other than rate_limit_exceeded");
    printLine(error.description());
    printLine("type:" + error.api.type);
    printLine("code:" + error.api.code.value_or(""));
}

RemoteLLM::RemoteLLM(LanguageModel type, Configuration configuration)
    : configuration_(std::move(configuration)) {
    // A failed set-up does not throw; it shows as hasService() being false and as an error from
    // the next request.
    setUp(type);
}

RemoteLLM::~RemoteLLM() {
    {
        // A stream still running finds its token cancelled when its request returns, and leaves
        // without calling its completion.
        std::lock_guard lock(mutex_);
        if (subscription_)
            subscription_->cancel();
    }
    // workers_ goes first of the members: it cancels every request and joins its threads.
}

// Covers streams and runWithCompletion requests, which share workers_; runAsync works on its
// caller's thread and is not waited for.
void RemoteLLM::waitForWorkers() {
    workers_.waitIdle();
}

void RemoteLLM::setUp(LanguageModel type) {
    std::lock_guard lock(mutex_);
    setUpLocked(type);
}

// The caller holds mutex_. Automatic mode takes the model at the current fallbackIndex_, so
// advance and reset set the index before calling; a fixed model puts it back to 0.
void RemoteLLM::setUpLocked(LanguageModel t) {
    if (t.value() == LanguageModel::Case::autoModel) {
        // Index 3 means the sequence is used up. Returning here keeps isAuto_ and the last model's
        // client, and the request loops recognise the state by the index and reset it.
        if (fallbackIndex_ >= 3) {
            systemLog("ERROR: Failed to initialize auto mode");
            return;
        }
        type_ = modelFallbackSequence()[static_cast<std::size_t>(fallbackIndex_)];
        printLine("RemoteLLM initializing auto mode using: " + type_.displayName());
        isAuto_ = true;
    } else {
        type_ = t;
        isAuto_ = false;
        fallbackIndex_ = 0;
    }
    lostNetworkRetryCounter_ = 0;
    // A failed set-up leaves no client behind: requests must not reach the previous model's server.
    service_.reset();
    server_.reset();
    missingServiceError_.reset();
    // type_ has changed by now, so after a failure below type() reports the new model while there
    // is no client for it.
    auto server = type_.server();
    if (!server) {
        systemLog("ERROR: Failed to get server type.");
        return;
    }
    auto config = server->configuration(configuration_);
    if (!config) {
        systemLog("LLMServer " + server->caseName() + ": " + config.error().message);
        systemLog("ERROR: Failed to get service.");
        // Only a missing key gets its own error; for the other configuration failures the field
        // stays empty and requests answer noResponse.
        if (config.error().kind == ServerConfigError::Kind::missingKey)
            missingServiceError_ = LLMError::apiKeyError;
        return;
    }
    server_ = server;
    service_ = std::make_shared<openai::OpenAIClient>(std::move(*config));
    // Reached only after a successful set-up, so a failed one leaves the previous limit in place.
    // The models of the automatic sequence all get 10000.
    const auto c = type_.value();
    charLimit_ =
        (c == LanguageModel::Case::gpt35Turbo0125 || c == LanguageModel::Case::gptFineTuned) ? 50000 : 10000;
}

// Index and model change under one lock, so no snapshot pairs a new index with the old model. From
// index 0 this moves to llama3_8b_fast; from 2 it moves to 3, where set-up stops early.
void RemoteLLM::advance() {
    std::lock_guard lock(mutex_);
    fallbackIndex_ += 1;
    setUpLocked(LanguageModel::Case::autoModel);
}

// Goes back to the first model of the sequence and switches automatic mode on, which is why the
// request paths test isAuto before calling it after a reply.
void RemoteLLM::reset() {
    std::lock_guard lock(mutex_);
    fallbackIndex_ = 0;
    setUpLocked(LanguageModel::Case::autoModel);
}

// Copies the state in one step. The shared pointer keeps the client alive for a running request
// even if another thread sets up a different model meanwhile.
RemoteLLM::Snapshot RemoteLLM::snapshot() const {
    std::lock_guard lock(mutex_);
    return Snapshot{type_, service_, isAuto_, fallbackIndex_, missingServiceError_};
}

// The result has two layers: an LLMError sits inside a returned LLMResult, while a provider or
// transport error that was neither a rate limit nor retried away comes back unchanged as the outer
// error.
RemoteOutcome<ChatResult> RemoteLLM::runAsync(const Messages& messages, const Tools& tools,
                                              const std::optional<openai::ToolChoice>& toolChoice,
                                              bool injectionTest) {
    while (true) {
        // Taken afresh on each pass, because advance may have changed the model and client since
        // the last one.
        const Snapshot s = snapshot();
        // Resetting before giving up lets the next call start again at the first model instead of
        // failing here at once.
        if (s.isAuto && s.fallbackIndex == 3) {
            printLine("Exhausted all models");
            reset();
            return LLMResult<ChatResult>(std::unexpected(LLMError::tokenLimit));
        }
        // A fine-tuned model with tools leaves the loop here, so the fallback and retry below do
        // not apply to it.
        if (s.type.value() == LanguageModel::Case::gptFineTuned && tools)
            return legacyRequest(messages, tools);
        ChatQuery query{messages, s.type.modelIdentifier(), std::nullopt, std::nullopt, false};
        if (tools) {
            query.tools = tools;
            query.toolChoice = toolChoice;
        }

        std::optional<OpenAIError> error;
        bool injected = false;
        // The test pretends that each model fails until llama3_70b_lepton is reached. Starting at
        // index 0, passes 0 and 1 only advance, and index 2 sends a real request.
        if (injectionTest && s.type.value() != LanguageModel::Case::llama3_70b_lepton) {
            printLine("performing injectionTest, current type: " + s.type.caseName());
            injected = true;
        } else {
            if (!s.service)
                return LLMResult<ChatResult>(
                    std::unexpected(s.missingServiceError.value_or(LLMError::noResponse)));
            auto reply = s.service->chats(query);
            if (reply) {
                // After a fallback, the next call should try the preferred model first. reset
                // takes mutex_ itself, so it runs before the guard below is made.
                if (s.isAuto)
                    reset();
                std::lock_guard lock(mutex_);
                lostNetworkRetryCounter_ = 0;
                return LLMResult<ChatResult>(std::move(*reply));
            }
            error = reply.error();
        }

        if (injected) {
            if (snapshot().fallbackIndex < 3) {
                advance();
                continue;
            }
            return LLMResult<ChatResult>(std::unexpected(LLMError::injectionTest));
        }
        if (error->isRateLimit()) {
            // The state is read again because another thread may have changed it during the
            // request. At index 2 advance still runs, and the next pass then reports tokenLimit.
            const Snapshot now = snapshot();
            if (now.isAuto && now.fallbackIndex < 3) {
                advance();
                continue;
            }
            return LLMResult<ChatResult>(std::unexpected(LLMError::tokenLimit));
        }
        if (error->kind == OpenAIError::Kind::api)
            printProviderError("RemoteLLM runAsync", *error);
        printLine("RemoteLLM runAsync received an error that is not a provider error reply: " +
                  error->description());
        if (error->isLostConnection()) {
            std::lock_guard lock(mutex_);
            // The counter is a member, so it carries over between calls; a successful reply or a
            // new set-up clears it.
            if (lostNetworkRetryCounter_ < maxNumRetryLostNetwork) {
                lostNetworkRetryCounter_ += 1;
                injectionTest = false;
                continue;
            }
        }
        return std::unexpected(*error);
    }
}

void RemoteLLM::runStream(Messages messages, PieceHandler onPiece,
                          std::function<void(LLMResult<std::string>)> completion) {
    platform::CancellationSource subscription;
    {
        // Cancelling the old stream and storing the new source happen under one lock, so two
        // concurrent callers cannot both leave their streams uncancelled.
        std::lock_guard lock(mutex_);
        if (subscription_)
            subscription_->cancel();
        subscription_ = subscription;
    }
    workers_.post(
        [this, messages = std::move(messages), onPiece = std::move(onPiece),
         completion = std::move(completion)](const platform::CancellationToken& token) {
            streamOnce(messages, onPiece, completion, token);
        },
        subscription.token());
}

void RemoteLLM::streamOnce(const Messages& messages, const PieceHandler& onPiece,
                           const std::function<void(LLMResult<std::string>)>& completion,
                           const platform::CancellationToken& cancellation) {
    auto finish = [&](LLMResult<std::string> result) {
        if (completion)
            completion(std::move(result));
    };
    while (true) {
        const Snapshot s = snapshot();
        if (s.isAuto && s.fallbackIndex == 3) {
            printLine("runStream fallback exhausted all models");
            reset();
            finish(std::unexpected(LLMError::tokenLimit));
            return;
        }
        ChatQuery query{messages, s.type.modelIdentifier(), std::nullopt, std::nullopt, true};
        {
            std::lock_guard lock(mutex_);
            // Each attempt starts with an empty buffer, so the completion's text comes from one
            // attempt, while onPiece may also have received pieces of an earlier one.
            streamingResponse_.clear();
        }
        if (!s.service) {
            finish(std::unexpected(s.missingServiceError.value_or(LLMError::noResponse)));
            return;
        }
        std::optional<OpenAIError> streamError;
        auto onValue = [&](openai::StreamValue value) {
            if (cancellation.isCancelled())
                return;
            // An error value is only recorded here; what to do about it is decided after
            // chatsStream returns.
            if (!value) {
                systemLog("RemoteLLM " + snapshot().type.displayName() +
                          " runStream receiveValue error: " + value.error().description());
                streamError = value.error();
                return;
            }
            // A chunk without choices carries no text, and front() on an empty vector would be
            // undefined.
            if (value->choices.empty())
                return;
            const std::string piece = value->choices.front().deltaContent.value_or("");
            {
                std::lock_guard lock(mutex_);
                streamingResponse_ += piece;
            }
            if (onPiece)
                onPiece(piece);
        };
        auto ended = s.service->chatsStream(query, onValue, cancellation);
        // Checked before any result is handled, so a cancelled stream neither calls its completion
        // nor changes the fallback state.
        if (cancellation.isCancelled())
            return; // a newer stream replaced this one, or the instance goes
        const std::string display = snapshot().type.displayName();
        // An error returned by the call itself ends the stream as failure; only errors delivered
        // through onValue can lead to a fallback or a retry.
        if (ended) {
            printLine("RemoteLLM " + display + " runStream sink error: " + ended->description());
            if (snapshot().isAuto)
                reset();
            {
                std::lock_guard lock(mutex_);
                lostNetworkRetryCounter_ = 0;
            }
            finish(std::unexpected(LLMError::failure));
            return;
        }
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = std::move(streamingResponse_);
            // A moved-from string has an unspecified value, so it is cleared explicitly.
            streamingResponse_.clear();
        }
        if (!streamError) {
            if (snapshot().isAuto)
                reset();
            {
                std::lock_guard lock(mutex_);
                lostNetworkRetryCounter_ = 0;
            }
            // The completion runs with mutex_ released, so it can call the getters or start
            // another stream.
            finish(std::move(text));
            return;
        }
        if (streamError->isRateLimit()) {
            printLine("RemoteLLM " + display + " runStream rate_limit_exceeded");
            const Snapshot now = snapshot();
            if (now.isAuto && now.fallbackIndex < 3) {
                advance();
                continue;
            }
            finish(std::unexpected(LLMError::tokenLimit));
            return;
        }
        // Unlike runAsync, which hands the provider's error to its caller, a stream reports just
        // failure and leaves the details in the log.
        if (streamError->kind == OpenAIError::Kind::api) {
            printProviderError("RemoteLLM runStream", *streamError);
            finish(std::unexpected(LLMError::failure));
            return;
        }
        if (streamError->isLostConnection()) {
            std::lock_guard lock(mutex_);
            if (lostNetworkRetryCounter_ < maxNumRetryLostNetwork) {
                lostNetworkRetryCounter_ += 1;
                continue;
            }
        }
        finish(std::unexpected(LLMError::failure));
        return;
    }
}

// Sends one request with no fallback and no retry. Without a client the completion runs on the
// caller's thread before this returns; otherwise it runs on a worker.
void RemoteLLM::runWithCompletion(Messages messages, Tools tools,
                                  std::optional<openai::ToolChoice> toolChoice,
                                  std::function<void(LLMResult<ChatResult>)> completion) {
    const Snapshot s = snapshot();
    ChatQuery query{std::move(messages), s.type.modelIdentifier(), std::nullopt, std::nullopt, false};
    if (tools) {
        query.tools = std::move(tools);
        query.toolChoice = std::move(toolChoice);
    }
    if (!s.service) {
        if (completion)
            completion(std::unexpected(s.missingServiceError.value_or(LLMError::noResponse)));
        return;
    }
    // The job holds the client itself rather than this object, so a later setUp does not affect a
    // request already queued.
    workers_.post([service = s.service, query = std::move(query),
                   completion = std::move(completion)](const platform::CancellationToken& token) {
        auto reply = service->chats(query, token);
        if (reply) {
            systemLog("Received value");
            if (completion)
                completion(std::move(*reply));
            return;
        }
        systemLog("OpenAI error: " + reply.error().localizedDescription());
        const bool keyProblem = reply.error().localizedDescription().find("API key") != std::string::npos;
        if (completion)
            completion(std::unexpected(keyProblem ? LLMError::tokenLimit : LLMError::networkError));
    });
}

// This getter and those below each lock separately, so two calls in a row may describe different
// set-ups; snapshot gives a consistent view.
LanguageModel RemoteLLM::type() const {
    std::lock_guard lock(mutex_);
    return type_;
}
std::optional<LLMServer> RemoteLLM::server() const {
    std::lock_guard lock(mutex_);
    return server_;
}
bool RemoteLLM::hasService() const {
    std::lock_guard lock(mutex_);
    return service_ != nullptr;
}
// Between 0 and 2 while a model is selected; 3 lasts only until a request loop notices it and
// resets.
int64_t RemoteLLM::fallbackIndex() const {
    std::lock_guard lock(mutex_);
    return fallbackIndex_;
}
bool RemoteLLM::isAuto() const {
    std::lock_guard lock(mutex_);
    return isAuto_;
}
int64_t RemoteLLM::charLimit() const {
    std::lock_guard lock(mutex_);
    return charLimit_;
}
int64_t RemoteLLM::lostNetworkRetryCounter() const {
    std::lock_guard lock(mutex_);
    return lostNetworkRetryCounter_;
}

} // namespace kv::llm
