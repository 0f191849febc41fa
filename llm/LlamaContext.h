#pragma once
// The one owner of llama.cpp state: a loaded GGUF model, a context on it, a sampler chain and a token
// batch. Serves token-by-token completions and pooled embeddings. Every operation on an instance runs
// under the instance's lock, one after the other.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct llama_model;
struct llama_context;
struct llama_sampler;

namespace kv::llm {

struct LlamaError {
    enum class Kind { runtimeError, valueError, couldNotInitializeContext, couldnotLoadModel };
    Kind kind = Kind::runtimeError;
    std::string message;

    // The case name, with the message in parentheses where there is one.
    std::string description() const;
    friend bool operator==(const LlamaError&, const LlamaError&) = default;
};

// One step of a completion. finished is true once generation has ended (end-of-generation token,
// the length limit, or a failed decode); text then holds any bytes still held back, repaired.
struct LlamaPiece {
    std::string text;
    bool finished = false;
};

enum class ContextKind { chat, embeddings };

// How a prompt's text becomes tokens: as plain text, or with the model's special tokens (a chat
// template's turn markers) read as those tokens.
enum class PromptText { plain, withSpecialTokens };

// One turn of a conversation laid out by a model's chat template.
struct ChatTurn {
    std::string role; // "system", "user" or "assistant"
    std::string text;
};

// How a context is set up. threads absent: the setting "llm.llama.threads" when it holds a count from
// 1 to 64, else threadCount() of this machine's cores.
struct LlamaOptions {
    std::optional<int> threads;
    // The setting "llm.llama.threads" as configured; used when threads is unset or out of range.
    std::optional<std::string> threadsSetting;
    // Chat contexts: the context's size in tokens, which also bounds a completion (prompt and answer
    // together). Absent: a 2048-token context whose completions end at 1024 tokens.
    std::optional<int32_t> contextTokens;
};

class LlamaContext {
public:
    static std::expected<std::unique_ptr<LlamaContext>, LlamaError>
    createContext(const std::string& path, ContextKind kind, const LlamaOptions& options = {});
    ~LlamaContext();
    LlamaContext(const LlamaContext&) = delete;
    LlamaContext& operator=(const LlamaContext&) = delete;

    // Tokenises and decodes the prompt, a batch at a time. Fails when the prompt is empty of tokens,
    // does not fit the context, or its decode fails; the context is then ready for a new prompt.
    std::expected<void, LlamaError> startCompletion(const std::string& text,
                                                    PromptText kind = PromptText::plain);
    // The conversation laid out by the model's own chat template, ending where the assistant's answer
    // begins (to be started with PromptText::withSpecialTokens). Absent when the model carries no
    // template, or one that llama.cpp does not know.
    std::optional<std::string> chatTemplatePrompt(const std::vector<ChatTurn>& turns) const;
    LlamaPiece nextPiece();
    std::expected<std::vector<float>, LlamaError> embeddings(const std::string& text, bool normalize);
    // Forgets the finished completion (tokens, held-back bytes, KV cache).
    void clearState();

    int32_t nCur() const;
    int32_t nLen() const;
    int32_t nDecode() const;
    int32_t nCtx() const;
    std::vector<int32_t> tokenize(const std::string& text, bool addBos);

    static constexpr int32_t batchCapacity = 2048;
    // min(8, max(1, cores - 2)).
    static int threadCount(unsigned cores);
    // The thread count a context made with options uses.
    static int resolvedThreadCount(const LlamaOptions& options);
    int threads() const { return threads_; }

private:
    LlamaContext(llama_model* model, llama_context* context, int threads);
    std::vector<int32_t> tokenizeLocked(const std::string& text, bool addBos,
                                        PromptText kind = PromptText::plain);
    std::string pieceBytes(int32_t token);
    void addToBatch(int32_t token, int32_t position, bool logits);

    mutable std::mutex mutex_;
    llama_model* model_;
    llama_context* context_;
    llama_sampler* sampling_ = nullptr;
    struct Batch;
    std::unique_ptr<Batch> batch_;
    std::vector<int32_t> tokensList_;
    std::string temporaryInvalidChars_;
    int32_t nLen_ = 1024;
    int32_t nCur_ = 0;
    int32_t nDecode_ = 0;
    int threads_ = 1;
};

// Vector divided by its Euclidean length; a zero vector stays zero.
std::vector<float> l2Normalized(const std::vector<float>& vector);

} // namespace kv::llm
