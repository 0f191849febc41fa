#pragma once
// The one object through which the agent library talks to language models: it creates the back end
// for a model's mode (in-process chat, hosted chat, in-process or hosted embeddings), cuts every message
// to the model's character limit, and offers chat, streamed chat, tool calls and embeddings.
// A facade is used from one thread at a time; its streamed local chat runs on a work queue it owns
// (joined when it goes, also when it goes from one of its own completions).
// The program makes facades through its ModelFactory (llm/ModelFactory.h), which hands each one the
// configuration its back ends read.

#include "llm/Configuration.h"
#include "llm/LLMError.h"
#include "llm/LanguageModel.h"
#include "llm/LocalModels.h"
#include "llm/RemoteEmbedding.h"
#include "llm/RemoteLLM.h"
#include "llm/TokenUsage.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/WorkQueue.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kv::llm {

// Why an embedding failed: the module's error code, or the back end's own error passed on unchanged
// (the hosted client's error, or the in-process model's error in a batch).
using EmbeddingError = std::variant<LLMError, openai::OpenAIError, LlamaError>;
std::string description(const EmbeddingError& error);

class LLM {
public:
    enum class Status { ready, notReady, localModelNotFound, localEmbeddingNotFound, modeNotFound };
    using Messages = std::vector<openai::ChatMessage>;
    using PieceHandler = std::function<void(const std::string&)>;

    LLM(LanguageModel type, LanguageModelMode mode, Configuration configuration);
    ~LLM();
    LLM(const LLM&) = delete;
    LLM& operator=(const LLM&) = delete;

    Status setType(LanguageModel type);
    Status setUpLLM(LanguageModelMode mode);

    std::string truncateToCharLimit(const std::string& text) const;
    Messages truncatedMessages(const Messages& messages) const;

    void chatsStream(const Messages& messages, PieceHandler onPiece, bool usePromptTemplate,
                     std::function<void(LLMResult<std::string>)> completion);
    void chatsStreamWithTools(const Messages& messages, std::optional<std::vector<openai::Tool>> tools,
                              std::optional<openai::ToolChoice> toolChoice,
                              std::function<void(LLMResult<openai::ChatResult>)> completion);
    LLMResult<std::string> chats(const Messages& messages, const PieceHandler& onPiece = {},
                                 bool usePromptTemplate = true, bool injectionTest = false);
    LLMResult<openai::ChatResult> chatsWithTools(const Messages& messages,
                                                 std::optional<std::vector<openai::Tool>> tools,
                                                 std::optional<openai::ToolChoice> toolChoice);
    LLMResult<openai::ChatResult> chatsRemote(const Messages& messages,
                                              std::optional<std::vector<openai::Tool>> tools);
    std::expected<std::vector<float>, EmbeddingError> embedding(const std::string& text,
                                                                bool normalize = false, bool verbose = false);
    // Vectors in the order of the texts. A failure of one text is that text's error.
    std::expected<std::vector<std::vector<float>>, EmbeddingError>
    embeddings(const std::vector<std::string>& texts, bool normalize = false, bool verbose = false);
    static float vectorSimilarity(const std::vector<float>& a, const std::vector<float>& b);

    LanguageModel type() const { return type_; }
    const Configuration& configuration() const { return configuration_; }
    LanguageModelMode mode() const { return mode_; }
    Status status() const { return status_; }
    TokenUsage lastTokenUsage() const { return lastTokenUsage_; }
    LocalLLM* localLLM() const { return localLLM_.get(); }
    RemoteLLM* remoteLLM() const { return remoteLLM_.get(); }
    LocalEmbedding* localEmbedding() const { return localEmbedding_.get(); }
    RemoteEmbedding* remoteEmbedding() const { return remoteEmbedding_.get(); }

    // Waits for streamed local chats started so far (from one of their completions: for the others).
    void waitForWorkers();

private:
    LlamaOptions llamaOptions() const;

    const Configuration configuration_;
    std::shared_ptr<LocalLLM> localLLM_;
    std::unique_ptr<RemoteLLM> remoteLLM_;
    std::shared_ptr<LocalEmbedding> localEmbedding_;
    std::unique_ptr<RemoteEmbedding> remoteEmbedding_;
    LanguageModel type_ = LanguageModel::Case::gpt35Turbo0125;
    LanguageModelMode mode_ = LanguageModelMode::remote;
    Status status_ = Status::notReady;
    TokenUsage lastTokenUsage_;
    // Last: destroyed (joined) first, before the models its jobs use.
    platform::WorkQueue workers_{
        {.kind = platform::WorkQueue::Kind::pooled, .maxThreads = 4, .name = "kv-llm"}};
};

std::string caseName(LLM::Status status);

// The mode-to-model record every set-up writes (nothing reads it).
std::map<LanguageModelMode, LanguageModel> modelsByMode();

} // namespace kv::llm
