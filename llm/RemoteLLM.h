#pragma once
// The hosted-chat back end: one instance per facade, set up for one catalogue model. Implements the
// "auto" model (a fixed fallback sequence walked on rate limits), repeats requests whose connection
// was lost, and routes tool requests of a fine-tuned model through the legacy function-call request.
// All state sits behind one lock; streamed and callback requests run on the instance's work queue
// (cancelled and joined when it goes, also when it goes from one of its own callbacks).

#include "llm/Configuration.h"
#include "llm/LLMError.h"
#include "llm/LLMServer.h"
#include "llm/LanguageModel.h"
#include "llm/openai/ChatTypes.h"
#include "llm/openai/OpenAIClient.h"
#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::llm {

// A hosted request's outcome: the module's two-way result, or the client's own error passed on.
template <class T> using RemoteOutcome = std::expected<LLMResult<T>, openai::OpenAIError>;

class RemoteLLM {
public:
    using Messages = std::vector<openai::ChatMessage>;
    using Tools = std::optional<std::vector<openai::Tool>>;
    using PieceHandler = std::function<void(const std::string&)>;

    // Servers and keys come from configuration.
    RemoteLLM(LanguageModel type, Configuration configuration);
    ~RemoteLLM();
    RemoteLLM(const RemoteLLM&) = delete;
    RemoteLLM& operator=(const RemoteLLM&) = delete;

    void setUp(LanguageModel type);

    RemoteOutcome<openai::ChatResult>
    runAsync(const Messages& messages, const Tools& tools = std::nullopt,
             const std::optional<openai::ToolChoice>& toolChoice = std::nullopt, bool injectionTest = false);
    // Returns at once; pieces and the final result follow on a worker thread.
    void runStream(Messages messages, PieceHandler onPiece,
                   std::function<void(LLMResult<std::string>)> completion);
    void runWithCompletion(Messages messages, Tools tools, std::optional<openai::ToolChoice> toolChoice,
                           std::function<void(LLMResult<openai::ChatResult>)> completion);
    // The older "functions" request; without tools it is runAsync.
    RemoteOutcome<openai::ChatResult> legacyRequest(const Messages& messages, const Tools& functions);

    // Waits for every worker started so far (tests).
    void waitForWorkers();

    // Read-only views of the state.
    LanguageModel type() const;
    std::optional<LLMServer> server() const;
    bool hasService() const;
    int64_t fallbackIndex() const;
    bool isAuto() const;
    int64_t charLimit() const;
    int64_t lostNetworkRetryCounter() const;

    static const std::vector<LanguageModel>& modelFallbackSequence();
    static constexpr int64_t maxNumRetryLostNetwork = 3;

private:
    struct Snapshot {
        LanguageModel type;
        std::shared_ptr<openai::OpenAIClient> service;
        bool isAuto = false;
        int64_t fallbackIndex = 0;
        std::optional<LLMError> missingServiceError;
    };
    Snapshot snapshot() const;
    void setUpLocked(LanguageModel type);
    void advance();
    void reset();
    void streamOnce(const Messages& messages, const PieceHandler& onPiece,
                    const std::function<void(LLMResult<std::string>)>& completion,
                    const platform::CancellationToken& cancellation);

    const Configuration configuration_;
    mutable std::mutex mutex_;
    std::shared_ptr<openai::OpenAIClient> service_;
    std::optional<LLMServer> server_;
    LanguageModel type_ = LanguageModel::Case::gpt35Turbo0125;
    int64_t charLimit_ = 50000;
    std::string streamingResponse_;
    // The running stream's source; a newer stream cancels it.
    std::optional<platform::CancellationSource> subscription_;
    int64_t fallbackIndex_ = 0;
    bool isAuto_ = false;
    int64_t lostNetworkRetryCounter_ = 0;
    std::optional<LLMError> missingServiceError_;

    // Last: destroyed (cancelled and joined) first, before the state its jobs use.
    platform::WorkQueue workers_{
        {.kind = platform::WorkQueue::Kind::pooled, .maxThreads = 8, .name = "kv-remote-llm"}};
};

// Prints the four lines of a provider error other than the rate limit.
void printProviderError(const std::string& where, const openai::OpenAIError& error);

} // namespace kv::llm
