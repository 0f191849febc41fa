/*
 * Routes chats and embeddings to one of four back ends, a local and a remote one for each,
 * according to the current mode and model. The constructor and setType both go through setUpLLM,
 * which creates or reuses the back end for the mode and records the outcome as the status. Chat
 * messages are cut to the model's character limit before they are passed on, and most chat
 * failures reach the caller as a plain LLMError. The back ends belong to the object, while the
 * table of the last model per mode is shared by the whole process behind a mutex.
 */
#include "llm/LLM.h"

#include "platform/core/Graphemes.h"

#include "llm/Log.h"
#include "llm/Prompts.h"

#include <cmath>

namespace kv::llm {
namespace {

// A static inside a function is built on first use, so the mutex is ready even if another static
// object needs it during start-up.
std::mutex& modelsByModeMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hand out this reference only while holding modelsByModeMutex(). The entries are the models
// reported for a mode until setUpLLM records another one; modes without an entry are added at that
// time.
std::map<LanguageModelMode, LanguageModel>& modelsByModeStorage() {
    static std::map<LanguageModelMode, LanguageModel> table = {
        {LanguageModelMode::local, LanguageModel::Case::gemma2bIT},
        {LanguageModelMode::embeddings, LanguageModel::Case::gistSmallV0},
        {LanguageModelMode::remote, LanguageModel::Case::gpt35Turbo0125},
    };
    return table;
}

} // namespace

std::string caseName(LLM::Status status) {
    switch (status) {
    case LLM::Status::ready:
        return "ready";
    case LLM::Status::notReady:
        return "notReady";
    case LLM::Status::localModelNotFound:
        return "localModelNotFound";
    case LLM::Status::localEmbeddingNotFound:
        return "localEmbeddingNotFound";
    case LLM::Status::modeNotFound:
        return "modeNotFound";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

// Returns a copy made under the lock, so the caller can read it freely but does not see later
// changes.
std::map<LanguageModelMode, LanguageModel> modelsByMode() {
    std::lock_guard lock(modelsByModeMutex());
    return modelsByModeStorage();
}

LLM::LLM(LanguageModel type, LanguageModelMode mode, Configuration configuration)
    : configuration_(std::move(configuration)), type_(type), mode_(mode) {
    // Runs in the body because it needs configuration_, type_ and mode_ already set. The mode is
    // taken as given here, whereas setType derives it from the model.
    status_ = setUpLLM(mode);
}

LlamaOptions LLM::llamaOptions() const {
    LlamaOptions options;
    options.threadsSetting = configuration_.setting("llm.llama.threads");
    return options;
}

LLM::~LLM() = default; // workers_ goes first: it joins the streamed chats

void LLM::waitForWorkers() {
    workers_.waitIdle();
}

LLM::Status LLM::setType(LanguageModel type) {
    type_ = type;
    mode_ = type.mode();
    return setUpLLM(mode_);
}

// Back ends of other modes are kept, so switching back reuses them. Each mode reports its own
// status: the remote ones are ready as soon as their client is set up, without a request being
// made.
LLM::Status LLM::setUpLLM(LanguageModelMode mode) {
    Status status = Status::ready;
    switch (mode) {
    case LanguageModelMode::local: {
        // The options are read once, when the local model object is created. A later change of the
        // thread setting does not reach an existing object.
        if (!localLLM_) {
            localLLM_ = std::make_shared<LocalLLM>();
            localLLM_->llamaOptions = llamaOptions();
        }
        // Has to come before loadModel, which is given no model as an argument.
        localLLM_->type = type_;
        if (!LocalLLM::doesModelFileExist(type_)) {
            localLLM_->status = LocalModelStatus::notDownloaded;
            status = Status::localModelNotFound;
        } else if (!localLLM_->loadModel()) {
            localLLM_->status = LocalModelStatus::modelLoadingFailed;
            status = Status::localModelNotFound;
        } else {
            // A true result from loadModel is not enough; the status must also say that the model
            // is loaded.
            status = localLLM_->status == LocalModelStatus::modelLoaded ? Status::ready
                                                                        : Status::localModelNotFound;
        }
        break;
    }
    case LanguageModelMode::remote:
        if (remoteLLM_)
            remoteLLM_->setUp(type_);
        else
            remoteLLM_ = std::make_unique<RemoteLLM>(type_, configuration_);
        status = Status::ready;
        break;
    case LanguageModelMode::embeddings:
        if (localEmbedding_) {
            status = localEmbedding_->setType(type_) == LocalModelStatus::modelLoaded
                         ? Status::ready
                         : Status::localModelNotFound;
        } else {
            localEmbedding_ = std::make_shared<LocalEmbedding>(llamaOptions());
            status = Status::ready;
        }
        break;
    case LanguageModelMode::remoteEmbeddings:
        if (!remoteEmbedding_)
            remoteEmbedding_ = std::make_unique<RemoteEmbedding>(configuration_);
        // Runs for a new and for a reused client alike, since the constructor is given only the
        // configuration.
        remoteEmbedding_->setUp(type_);
        status = Status::ready;
        break;
    case LanguageModelMode::undefined:
        printLine("setUpLLM: mode undefined.");
        status = Status::modeNotFound;
        break;
    }
    status_ = status;
    {
        // The choice is recorded whatever the status, so a model whose file is missing still
        // becomes the entry for its mode. The braces release the lock before the return.
        std::lock_guard lock(modelsByModeMutex());
        modelsByModeStorage().insert_or_assign(mode_, type_);
    }
    return status;
}

// Length is counted in graphemes, not bytes, so a cut never splits a visible character. With a
// limit of 16000, a text of 16005 graphemes keeps its first 16000, and one of exactly 16000 is
// returned unchanged.
std::string LLM::truncateToCharLimit(const std::string& text) const {
    const auto limit = static_cast<std::size_t>(type_.charLimit());
    const std::size_t count = platform::graphemeCount(text);
    if (count <= limit)
        return text;
    printLine("Truncated LLM input from original length " + std::to_string(count) + " to " +
              std::to_string(limit));
    return platform::graphemePrefix(text, limit);
}

// The limit applies to each message, not to the conversation: three messages of 16000 characters
// all pass a limit of 16000. Order and number of messages stay the same, and a system, user or
// tool message without text becomes one with empty text.
LLM::Messages LLM::truncatedMessages(const Messages& messages) const {
    Messages out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        using openai::ChatMessage;
        using openai::Role;
        switch (message.role) {
        case Role::system:
            out.push_back(ChatMessage::system(truncateToCharLimit(message.text.value_or(""))));
            break;
        case Role::user:
            if (message.parts) {
                std::vector<openai::ContentPart> parts;
                // Each text part gets the full limit for itself, and parts of other types pass
                // unchanged.
                for (const auto& part : *message.parts)
                    parts.push_back(part.type == openai::ContentPart::Type::text
                                        ? openai::ContentPart::makeText(truncateToCharLimit(part.text))
                                        : part);
                out.push_back(ChatMessage::user(std::move(parts)));
            } else {
                out.push_back(ChatMessage::user(truncateToCharLimit(message.text.value_or(""))));
            }
            break;
        case Role::assistant:
            // A message without text has nothing to cut, so it is copied whole with its other
            // fields.
            if (message.text)
                out.push_back(ChatMessage::assistant(truncateToCharLimit(*message.text)));
            else
                out.push_back(message);
            break;
        case Role::tool:
            // The answer keeps the identifier of the call it answers.
            out.push_back(ChatMessage::tool(truncateToCharLimit(message.text.value_or("")),
                                            message.toolCallId.value_or("")));
            break;
        }
    }
    return out;
}

// The result arrives through completion. When no back end fits, completion runs on the calling
// thread before this method returns; a local chat calls it from a worker. The messages are copied
// while being cut, so the caller's list need not outlive the call.
void LLM::chatsStream(const Messages& messages, PieceHandler onPiece, bool usePromptTemplate,
                      std::function<void(LLMResult<std::string>)> completion) {
    Messages cut = truncatedMessages(messages);
    switch (mode_) {
    case LanguageModelMode::remote:
        if (!remoteLLM_) {
            completion(std::unexpected(LLMError::modelNotReady));
            return;
        }
        remoteLLM_->runStream(std::move(cut), std::move(onPiece), std::move(completion));
        return;
    case LanguageModelMode::local: {
        // The job captures its own shared pointer to the model and nothing of this object, so the
        // model stays alive while the job runs.
        workers_.post([local = localLLM_, cut = std::move(cut), onPiece = std::move(onPiece),
                       usePromptTemplate,
                       completion = std::move(completion)](const platform::CancellationToken&) {
            const std::string prompt = localPrompt(cut, usePromptTemplate);
            printLine(prompt);
            if (!local) {
                completion(std::unexpected(LLMError::modelNotReady));
                return;
            }
            completion(local->complete(prompt, onPiece));
        });
        return;
    }
    // Embedding modes and the undefined mode end here, because they cannot chat.
    default:
        printLine("LLM.chatsStream mode [" + caseName(mode_) + "] not found.");
        completion(std::unexpected(LLMError::functionNotDefined));
    }
}

void LLM::chatsStreamWithTools(const Messages& messages, std::optional<std::vector<openai::Tool>> tools,
                               std::optional<openai::ToolChoice> toolChoice,
                               std::function<void(LLMResult<openai::ChatResult>)> completion) {
    Messages cut = truncatedMessages(messages);
    if (mode_ == LanguageModelMode::remote) {
        if (!remoteLLM_) {
            completion(std::unexpected(LLMError::modelNotReady));
            return;
        }
        remoteLLM_->runWithCompletion(std::move(cut), std::move(tools), std::move(toolChoice),
                                      std::move(completion));
        return;
    }
    // Local mode only adds a log line; it then gets the same error as the other modes without tool
    // support.
    if (mode_ == LanguageModelMode::local)
        systemLog("Cannot run local model with tools.");
    completion(std::unexpected(LLMError::functionNotDefined));
}

// Blocks until the whole answer is there. onPiece and usePromptTemplate matter only in local mode
// and injectionTest only in remote mode, so a remote answer comes back in one piece.
LLMResult<std::string> LLM::chats(const Messages& messages, const PieceHandler& onPiece,
                                  bool usePromptTemplate, bool injectionTest) {
    const Messages cut = truncatedMessages(messages);
    switch (mode_) {
    case LanguageModelMode::remote: {
        if (!remoteLLM_)
            return std::unexpected(LLMError::noResponse);
        auto outcome = remoteLLM_->runAsync(cut, std::nullopt, std::nullopt, injectionTest);
        // The outcome has two layers. An error of the client itself is logged and reduced to
        // noResponse, while an LLMError inside a completed call is passed on as it is.
        if (!outcome) {
            printLine("remoteLLM runAsync threw error: " + outcome.error().description());
            return std::unexpected(LLMError::noResponse);
        }
        if (!*outcome) {
            printLine("remoteLLM runAsync worked but has failure: " + caseName(outcome->error()));
            return std::unexpected(outcome->error());
        }
        const openai::ChatResult& reply = **outcome;
        // Done before the check for choices, so a reply without any still updates the counts. A
        // reply without usage leaves the previous ones.
        lastTokenUsage_.set(reply.usage);
        if (reply.choices.empty())
            return std::unexpected(LLMError::noResponse);
        // A first choice without text counts as success and gives an empty string.
        return reply.choices.front().message.text.value_or("");
    }
    case LanguageModelMode::local: {
        const std::string prompt = localPrompt(cut, usePromptTemplate);
        if (!localLLM_)
            return std::unexpected(LLMError::noResponse);
        return localLLM_->complete(prompt, onPiece);
    }
    default:
        printLine("LLM.chatsStream mode [" + caseName(mode_) + "] not found.");
        return std::unexpected(LLMError::functionNotDefined);
    }
}

// Depends on remoteLLM_ and not on the mode, so it still works after a switch from remote to
// another mode. Token usage is left in the returned result and not copied to lastTokenUsage_.
LLMResult<openai::ChatResult> LLM::chatsWithTools(const Messages& messages,
                                                  std::optional<std::vector<openai::Tool>> tools,
                                                  std::optional<openai::ToolChoice> toolChoice) {
    if (!remoteLLM_)
        return std::unexpected(LLMError::modelNotReady);
    auto outcome = remoteLLM_->runAsync(truncatedMessages(messages), tools, toolChoice, false);
    if (!outcome)
        return std::unexpected(LLMError::noResponse);
    return *outcome;
}

LLMResult<openai::ChatResult> LLM::chatsRemote(const Messages& messages,
                                               std::optional<std::vector<openai::Tool>> tools) {
    if (!remoteLLM_)
        return std::unexpected(LLMError::modelNotReady);
    // Same checks and error mapping as chatsWithTools, but sent through legacyRequest and without
    // a tool choice.
    auto outcome = remoteLLM_->legacyRequest(truncatedMessages(messages), tools);
    if (!outcome)
        return std::unexpected(LLMError::noResponse);
    return *outcome;
}

std::string description(const EmbeddingError& error) {
    if (const auto* code = std::get_if<LLMError>(&error))
        return caseName(*code);
    if (const auto* client = std::get_if<openai::OpenAIError>(&error))
        return client->description();
    // std::get throws if the variant holds anything else, so a new kind of error needs its own
    // branch above.
    return std::get<LlamaError>(error).description();
}

// The mode picks the back end. The remote path does not use normalize or verbose and returns the
// vector as the server sent it. A local error is logged and reduced to embeddingGenerationFailed,
// whereas embeddings() hands it on in full.
std::expected<std::vector<float>, EmbeddingError> LLM::embedding(const std::string& text, bool normalize,
                                                                 bool verbose) {
    if (mode_ == LanguageModelMode::remoteEmbeddings) {
        if (!remoteEmbedding_) {
            printLine("Remote embedding is not initialized");
            return std::unexpected(LLMError::embeddingGenerationFailed);
        }
        auto outcome = remoteEmbedding_->runAsync(text);
        // The client's own error (retries used up, or not retried) goes to the caller unchanged.
        if (!outcome)
            return std::unexpected(EmbeddingError(std::move(outcome.error())));
        // The call went through but produced an LLMError, which is replaced by the general
        // embedding error.
        if (!*outcome)
            return std::unexpected(LLMError::embeddingGenerationFailed);
        lastTokenUsage_.set(std::optional<openai::EmbeddingsUsage>((*outcome)->usage));
        if ((*outcome)->data.empty())
            return std::unexpected(LLMError::embeddingGenerationFailed);
        std::vector<float> vector;
        // The server's values are doubles; narrowing them gives remote and local vectors the same
        // element type.
        for (double v : (*outcome)->data.front().embedding)
            vector.push_back(static_cast<float>(v));
        return vector;
    }
    if (mode_ == LanguageModelMode::embeddings) {
        if (!localEmbedding_) {
            printLine("LocalEmbedding is not initialized");
            return std::unexpected(LLMError::embeddingGenerationFailed);
        }
        auto vector = localEmbedding_->embedding(text, normalize, verbose);
        if (!vector) {
            printLine("Error generating embedding: " + vector.error().description());
            return std::unexpected(LLMError::embeddingGenerationFailed);
        }
        return *vector;
    }
    return std::unexpected(LLMError::invalidModelType);
}

// Uses the local back end whatever the mode is. On success the vector at index i belongs to
// texts[i], and an empty list gives an empty result. The first failure ends the run and drops the
// vectors made so far.
std::expected<std::vector<std::vector<float>>, EmbeddingError>
LLM::embeddings(const std::vector<std::string>& texts, bool normalize, bool verbose) {
    if (!localEmbedding_) {
        printLine("LocalEmbedding is not initialized");
        return std::unexpected(LLMError::embeddingGenerationFailed);
    }
    // The one embedding context serialises the work, so the texts are embedded in order.
    std::vector<std::vector<float>> vectors;
    vectors.reserve(texts.size());
    for (const auto& text : texts) {
        auto vector = localEmbedding_->embedding(text, normalize, verbose);
        if (!vector)
            return std::unexpected(EmbeddingError(std::move(vector.error())));
        vectors.push_back(std::move(*vector));
    }
    return vectors;
}

// Cosine similarity over the shorter of the two lengths; extra elements count neither in the
// product nor in the norms. For {3, 4} and {4, 3} the product is 24 and both norms are 5, giving
// 24 / 25 = 0.96.
float LLM::vectorSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    float dot = 0.0f, na = 0.0f, nb = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const float s = dot / (std::sqrt(na) * std::sqrt(nb));
    // Rounding can push the quotient just past 1 or -1, so it is clamped. An empty or all-zero
    // vector makes it 0 / 0, which is NaN; fmax then picks its other argument, so the result is
    // -1.
    return std::fmin(std::fmax(s, -1.0f), 1.0f);
}

} // namespace kv::llm
