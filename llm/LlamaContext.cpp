/*
 * Runs one llama.cpp model in the process, for text completion or for embeddings. createContext()
 * loads the model and wraps it; a completion then goes through startCompletion(), which decodes
 * the prompt, and repeated nextPiece() calls, each of which samples one token, returns the text
 * that is complete so far and decodes the token for the next call. embeddings() does its work in a
 * single call. Both paths share one batch, one token list and one KV cache under one mutex, so a
 * context serves one task at a time, and clearState() empties the cache between prompts.
 */
#include "llm/LlamaContext.h"

#include "llm/Log.h"
#include "llm/llama/LlamaCompat.h"
#include "platform/core/Utf8.h"

#include <ggml-backend.h>
#include <llama.h>

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace kv::llm {

// Defined here, where llama.h is included, because it holds a llama_batch by value. Deleting this
// wrapper does not release the arrays inside; the LlamaContext destructor does that with
// llama_batch_free().
struct LlamaContext::Batch {
    llama_batch batch;
};

namespace {

void quietLlamaLog(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

// The CPU back ends ship as loadable modules beside libllama; KV_LLAMA_BACKEND_DIR overrides.
std::string backendDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* dir = std::getenv("KV_LLAMA_BACKEND_DIR"); dir && *dir)
        return dir;
    // dladdr() reports which library file contains llama_backend_init, and the modules are looked
    // for in that file's directory: "/opt/x/libllama.so" gives "/opt/x". If it cannot tell, the
    // empty result makes the caller skip loading modules.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).parent_path().string();
    return {};
}

// llama.cpp's process-wide set-up runs once and is never torn down while contexts may live.
void initialiseBackendOnce() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the set-up is complete. The log
    // handler goes in first so that it also covers the loading of the modules.
    std::call_once(once, [] {
        llama_log_set(quietLlamaLog, nullptr);
        const std::string dir = backendDirectory();
        if (!dir.empty())
            ggml_backend_load_all_from_path(dir.c_str());
        llama_backend_init();
    });
}

// With no zero byte, find() gives npos and substr() returns the whole string.
std::string upToFirstZero(const std::string& bytes) {
    return bytes.substr(0, bytes.find('\0'));
}

} // namespace

// Gives the bare kind name, or with a message a form such as runtimeError(message: "llama_decode()
// failed").
std::string LlamaError::description() const {
    const char* name = "runtimeError";
    switch (kind) {
    case Kind::runtimeError:
        name = "runtimeError";
        break;
    case Kind::valueError:
        name = "valueError";
        break;
    case Kind::couldNotInitializeContext:
        name = "couldNotInitializeContext";
        break;
    case Kind::couldnotLoadModel:
        name = "couldnotLoadModel";
        break;
    }
    if (message.empty())
        return name;
    return std::string(name) + "(message: \"" + message + "\")";
}

// Leaves two cores free and stays within 1 to 8: 4 cores give 2 threads and 16 give 8. The cast
// comes before the subtraction because hardware_concurrency() may report 0, which must become -2
// and then 1, not wrap round to a huge unsigned number.
int LlamaContext::threadCount(unsigned cores) {
    const int available = static_cast<int>(cores) - 2;
    return std::min(8, std::max(1, available));
}

// Takes the first usable source: the number in the options, then the setting's text, then the core
// count. A value outside 1 to 64, or a text such as "4x" that is not wholly a number, is passed
// over, not clamped.
int LlamaContext::resolvedThreadCount(const LlamaOptions& options) {
    auto valid = [](int n) { return n >= 1 && n <= 64; };
    if (options.threads && valid(*options.threads))
        return *options.threads;
    if (const auto& setting = options.threadsSetting) {
        int value = 0;
        auto [end, ec] = std::from_chars(setting->data(), setting->data() + setting->size(), value);
        if (ec == std::errc() && end == setting->data() + setting->size() && valid(value))
            return value;
    }
    return threadCount(std::thread::hardware_concurrency());
}

// Until the LlamaContext exists, this function owns the raw model and must free it on failure;
// afterwards the destructor frees both model and context.
std::expected<std::unique_ptr<LlamaContext>, LlamaError>
LlamaContext::createContext(const std::string& path, ContextKind kind, const LlamaOptions& options) {
    initialiseBackendOnce();
    llama_model_params modelParams = llama_model_default_params();
    llama_model* model = compat::loadModelFromFile(path.c_str(), modelParams);
    if (!model) {
        printLine("Could not load model at " + path);
        return std::unexpected(LlamaError{LlamaError::Kind::couldnotLoadModel, {}});
    }
    const int threads = resolvedThreadCount(options);
    printLine("Using " + std::to_string(threads) + " threads");

    llama_context_params params = llama_context_default_params();
    const bool forEmbeddings = kind == ContextKind::embeddings;
    // A requested size applies to chat contexts only; embedding contexts keep their fixed 512
    // tokens.
    const bool sized = !forEmbeddings && options.contextTokens && *options.contextTokens > 0;
    params.n_ctx = forEmbeddings ? 512 : sized ? static_cast<uint32_t>(*options.contextTokens) : 2048;
    params.n_threads = threads;
    params.n_threads_batch = threads;
    if (forEmbeddings)
        params.embeddings = true;
    llama_context* context = compat::newContextWithModel(model, params);
    if (!context) {
        printLine("Could not load context!");
        compat::freeModel(model);
        return std::unexpected(LlamaError{LlamaError::Kind::couldNotInitializeContext, {}});
    }
    std::unique_ptr<LlamaContext> made(new LlamaContext(model, context, threads));
    // The size is read back because llama.cpp may settle on another n_ctx than the one asked for,
    // and startCompletion() refuses to run when nLen_ exceeds it. Without a requested size nLen_
    // keeps its initial value.
    if (sized)
        made->nLen_ = static_cast<int32_t>(llama_n_ctx(context));
    return made;
}

LlamaContext::LlamaContext(llama_model* model, llama_context* context, int threads)
    : model_(model), context_(context), batch_(std::make_unique<Batch>()), threads_(threads) {
    batch_->batch = llama_batch_init(batchCapacity, 0, 1);
    llama_sampler_chain_params chainParams = llama_sampler_chain_default_params();
    sampling_ = llama_sampler_chain_init(chainParams);
    // Order matters in the chain: the temperature reshapes the scores first, then the distribution
    // sampler draws the token. Its seed is fixed, so the draws do not vary from run to run by
    // seed. The chain owns both samplers and frees them with itself.
    llama_sampler_chain_add(sampling_, llama_sampler_init_temp(0.4f));
    // The distribution sampler normalises the probabilities itself.
    llama_sampler_chain_add(sampling_, llama_sampler_init_dist(1234));
}

// The context goes before the model, because it was created from that model and still refers to
// it.
LlamaContext::~LlamaContext() {
    llama_sampler_free(sampling_);
    llama_batch_free(batch_->batch);
    llama_free(context_);
    compat::freeModel(model_);
}

// Appends one token to the batch without checking for room, so callers must stay within
// batchCapacity. The logits flag asks llama_decode() to keep this token's output. Every token goes
// into sequence 0, the one embeddings() later reads its result from.
void LlamaContext::addToBatch(int32_t token, int32_t position, bool logits) {
    llama_batch& b = batch_->batch;
    const int32_t i = b.n_tokens;
    b.token[i] = token;
    b.pos[i] = position;
    b.n_seq_id[i] = 1;
    b.seq_id[i][0] = 0;
    b.logits[i] = logits ? 1 : 0;
    b.n_tokens += 1;
}

std::vector<int32_t> LlamaContext::tokenize(const std::string& text, bool addBos) {
    std::lock_guard lock(mutex_);
    return tokenizeLocked(text, addBos);
}

// The caller must already hold mutex_. Returns an empty list on failure, which startCompletion()
// and embeddings() report as an error.
std::vector<int32_t> LlamaContext::tokenizeLocked(const std::string& text, bool addBos, PromptText kind) {
    const bool special = kind == PromptText::withSpecialTokens;
    // Keeps the buffer size below, text length plus at most 2, within int32_t.
    if (text.size() > static_cast<std::size_t>(INT32_MAX) - 2)
        return {};
    const auto length = static_cast<int32_t>(text.size());
    // Starts from one token per byte, plus room for the start token and one spare: 5 bytes with
    // addBos give 7 places.
    std::vector<llama_token> tokens(static_cast<std::size_t>(length) + (addBos ? 1 : 0) + 1);
    int32_t n = compat::tokenize(model_, text.data(), length, tokens.data(),
                                 static_cast<int32_t>(tokens.size()), addBos, special);
    // INT32_MIN is excluded because it reports an overflow, not a size, and cannot be negated in
    // 32 bits.
    if (n < 0 && n != INT32_MIN) {
        // The buffer was too small: -n is the count needed.
        tokens.resize(static_cast<std::size_t>(-n));
        n = compat::tokenize(model_, text.data(), length, tokens.data(), -n, addBos, special);
    }
    if (n < 0)
        return {};
    tokens.resize(static_cast<std::size_t>(n));
    return tokens;
}

// Tries a small buffer first; a negative result is the size needed, so -11 leads to a second call
// with 11 bytes. The bytes may be just part of a UTF-8 character, which nextPiece() deals with.
std::string LlamaContext::pieceBytes(int32_t token) {
    char small[8];
    const int32_t n = compat::tokenToPiece(model_, token, small, sizeof small, 0, false);
    if (n >= 0)
        return std::string(small, static_cast<std::size_t>(n));
    std::string bytes(static_cast<std::size_t>(-n), '\0');
    const int32_t m = compat::tokenToPiece(model_, token, bytes.data(), -n, 0, false);
    bytes.resize(m > 0 ? static_cast<std::size_t>(m) : 0);
    return bytes;
}

// Decodes the prompt and leaves the output of its last token ready for nextPiece() to sample. On
// each error return the batch is empty, so a following nextPiece() ends at once. The KV cache is
// cleared here only after a failed decode; clearState() does it before a fresh prompt.
std::expected<void, LlamaError> LlamaContext::startCompletion(const std::string& text, PromptText kind) {
    std::lock_guard lock(mutex_);
    printLine("attempting to complete \"" + text + "\"");
    tokensList_ = tokenizeLocked(text, true, kind);
    temporaryInvalidChars_.clear();
    nCur_ = 0;
    batch_->batch.n_tokens = 0;

    const int32_t nCtx = static_cast<int32_t>(llama_n_ctx(context_));
    const auto nTokens = static_cast<int32_t>(tokensList_.size());
    // This comes to nLen_ whatever the prompt's length, for example 100 + (2048 - 100) = 2048, so
    // the check compares nLen_ with the context size; the prompt itself is measured further down.
    const int32_t nKvReq = nTokens + (nLen_ - nTokens);
    printLine("\n n_len = " + std::to_string(nLen_) + ", n_ctx = " + std::to_string(nCtx) +
              ", n_kv_req = " + std::to_string(nKvReq));
    if (nKvReq > nCtx) {
        printLine("error: n_kv_req > n_ctx, the required KV cache size is not big enough");
        return std::unexpected(
            LlamaError{LlamaError::Kind::runtimeError, "the KV cache is smaller than n_len"});
    }
    if (nTokens == 0)
        return std::unexpected(LlamaError{LlamaError::Kind::runtimeError, "the prompt gave no tokens"});
    if (nTokens > nCtx) {
        const std::string message = "the prompt has " + std::to_string(nTokens) +
                                    " tokens, more than the context holds (" + std::to_string(nCtx) + ")";
        printLine("error: " + message);
        return std::unexpected(LlamaError{LlamaError::Kind::runtimeError, message});
    }
    // The prompt goes in slices that fit both our batch and the context's.
    const int32_t slice = std::min(batchCapacity, static_cast<int32_t>(llama_n_batch(context_)));
    // If a slice were 512, a prompt of 1200 tokens would go as 0-511, 512-1023 and 1024-1199.
    // Positions run on across slices, and only token 1199 asks for output, since sampling needs
    // just the last one.
    for (int32_t start = 0; start < nTokens; start += slice) {
        batch_->batch.n_tokens = 0;
        const int32_t end = std::min(nTokens, start + slice);
        for (int32_t i = start; i < end; ++i)
            addToBatch(tokensList_[static_cast<std::size_t>(i)], i, i == nTokens - 1);
        if (llama_decode(context_, batch_->batch) != 0) {
            printLine("llama_decode() failed");
            compat::kvCacheClear(context_);
            batch_->batch.n_tokens = 0;
            nCur_ = nLen_;
            return std::unexpected(LlamaError{LlamaError::Kind::runtimeError, "llama_decode() failed"});
        }
    }
    // The next generated token takes the position after the prompt.
    nCur_ = nTokens;
    return {};
}

// Formats the turns with the template stored in the model, and returns nullopt when there is none,
// when turns is empty or when llama.cpp cannot apply it. The chat entries point into turns, so
// nothing may change it during the call.
std::optional<std::string> LlamaContext::chatTemplatePrompt(const std::vector<ChatTurn>& turns) const {
    std::lock_guard lock(mutex_);
    const char* chatTemplate = llama_model_chat_template(model_, nullptr);
    if (!chatTemplate || turns.empty())
        return std::nullopt;
    std::vector<llama_chat_message> chat;
    std::size_t characters = 0;
    for (const ChatTurn& turn : turns) {
        chat.push_back({turn.role.c_str(), turn.text.c_str()});
        characters += turn.role.size() + turn.text.size();
    }
    // A first guess: 100 characters of roles and texts give 456 bytes. A larger returned length is
    // the size needed, so the template is applied again after resizing.
    std::vector<char> buffer(2 * characters + 256);
    auto apply = [&] {
        return llama_chat_apply_template(
            chatTemplate, chat.data(), chat.size(), true, buffer.data(),
            static_cast<int32_t>(std::min<std::size_t>(buffer.size(), INT32_MAX)));
    };
    int32_t length = apply();
    if (length > static_cast<int32_t>(buffer.size())) {
        buffer.resize(static_cast<std::size_t>(length));
        length = apply();
    }
    if (length < 0)
        return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Returns text only when it forms whole UTF-8 characters, so a piece can be empty while the
// completion goes on. The end is marked by true in the second value of the piece, set when nLen_
// is reached, no batch is ready, the model gives an end token or decoding fails.
LlamaPiece LlamaContext::nextPiece() {
    std::lock_guard lock(mutex_);
    // Each way of ending comes through here, so bytes still held back are repaired and handed out,
    // not lost.
    auto flush = [this] {
        std::string text = platform::utf8::repaired(upToFirstZero(temporaryInvalidChars_));
        temporaryInvalidChars_.clear();
        return LlamaPiece{std::move(text), true};
    };
    if (nCur_ >= nLen_ || batch_->batch.n_tokens == 0)
        return flush();
    // The last batch entry is the one with output: the prompt's final token at first, then the
    // single token decoded by the previous call.
    const llama_token token = llama_sampler_sample(sampling_, context_, batch_->batch.n_tokens - 1);
    llama_sampler_accept(sampling_, token);
    if (compat::tokenIsEog(model_, token))
        return flush();

    temporaryInvalidChars_ += pieceBytes(token);
    LlamaPiece piece;
    const std::string held = upToFirstZero(temporaryInvalidChars_);
    if (platform::utf8::isValid(held)) {
        piece.text = held;
        temporaryInvalidChars_.clear();
    } else {
        // A character split over two tokens, such as C3 then A9, is held after the first and sent
        // after the second. If the whole is invalid but some shorter ending is valid, as in FF 41,
        // waiting would not mend the bad byte, so everything is repaired and sent.
        bool validSuffix = false;
        for (std::size_t k = 1; k < temporaryInvalidChars_.size() && !validSuffix; ++k)
            validSuffix = platform::utf8::isValid(
                upToFirstZero(temporaryInvalidChars_.substr(temporaryInvalidChars_.size() - k)));
        if (validSuffix) {
            piece.text = platform::utf8::repaired(held);
            temporaryInvalidChars_.clear();
        }
        // Otherwise the bytes stay held back until the next token completes the character.
    }

    // The new token becomes a batch of one, with output on, so that the next call has something to
    // sample from.
    batch_->batch.n_tokens = 0;
    addToBatch(token, nCur_, true);
    nDecode_ += 1;
    nCur_ += 1;
    if (llama_decode(context_, batch_->batch) != 0) {
        printLine("failed to evaluate llama!");
        // Further sampling would read stale logits: end here, keeping what was produced.
        LlamaPiece last = flush();
        last.text = piece.text + last.text;
        return last;
    }
    return piece;
}

// Overwrites the batch, the token list and the KV cache, so a completion under way on the same
// context does not survive it.
std::expected<std::vector<float>, LlamaError> LlamaContext::embeddings(const std::string& text,
                                                                       bool normalize) {
    std::lock_guard lock(mutex_);
    batch_->batch.n_tokens = 0;
    compat::kvCacheClear(context_);
    const int32_t nEmbd = compat::nEmbd(model_);
    const int32_t nCtxTrain = compat::nCtxTrain(model_);
    const int32_t nCtx = static_cast<int32_t>(llama_n_ctx(context_));
    if (llama_pooling_type(context_) == LLAMA_POOLING_TYPE_NONE)
        return std::unexpected(
            LlamaError{LlamaError::Kind::runtimeError, "Error: pooling type NONE not supported"});
    if (nCtxTrain < nCtx)
        printLine("warning: model was trained on only " + std::to_string(nCtxTrain) + " context tokens");

    tokensList_ = tokenizeLocked(text, true);
    // The text is decoded in one batch, so it must fit both the batch and the context; what lies
    // beyond the limit is cut off and does not influence the vector.
    const int32_t limit = std::min(nCtx, batchCapacity);
    if (static_cast<int32_t>(tokensList_.size()) > limit) {
        tokensList_.resize(static_cast<std::size_t>(limit));
        printLine("token limit excedded, only consider first " + std::to_string(limit) + " tokens");
    }
    if (tokensList_.empty())
        return std::unexpected(LlamaError{LlamaError::Kind::runtimeError, "the text gave no tokens"});
    // Output is requested for each token, since the pooled vector is formed from the whole
    // sequence.
    for (std::size_t i = 0; i < tokensList_.size(); ++i)
        addToBatch(tokensList_[i], static_cast<int32_t>(i), true);
    if (llama_decode(context_, batch_->batch) != 0)
        return std::unexpected(LlamaError{LlamaError::Kind::runtimeError, "llama_decode() failed"});
    const float* pooled = llama_get_embeddings_seq(context_, 0);
    if (!pooled) {
        compat::kvCacheClear(context_);
        return std::unexpected(
            LlamaError{LlamaError::Kind::runtimeError, "the model gave no pooled embedding"});
    }
    // Copied out because the pointer refers to memory the context owns and reuses.
    std::vector<float> vector(pooled, pooled + nEmbd);
    if (normalize)
        vector = l2Normalized(vector);
    compat::kvCacheClear(context_);
    return vector;
}

// Leaves the position, the decode count and the sampler as they are; startCompletion() resets the
// position.
void LlamaContext::clearState() {
    std::lock_guard lock(mutex_);
    tokensList_.clear();
    temporaryInvalidChars_.clear();
    compat::kvCacheClear(context_);
}

// Like the other getters, this waits while a decode holds the lock.
int32_t LlamaContext::nCur() const {
    std::lock_guard lock(mutex_);
    return nCur_;
}
int32_t LlamaContext::nLen() const {
    std::lock_guard lock(mutex_);
    return nLen_;
}
// Counts sampled tokens over the life of the context; a new prompt does not reset it.
int32_t LlamaContext::nDecode() const {
    std::lock_guard lock(mutex_);
    return nDecode_;
}
int32_t LlamaContext::nCtx() const {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(llama_n_ctx(context_));
}

// Scales to length 1: {3, 4} has the sum 25 and the norm 5, giving {0.6, 0.8}.
std::vector<float> l2Normalized(const std::vector<float>& vector) {
    float sum = 0.0f;
    for (float v : vector)
        sum += v * v;
    // Written as a negation so that a NaN sum also ends here, with zeros, as a zero vector does;
    // dividing by a zero norm would give NaN.
    if (!(sum > 0.0f))
        return std::vector<float>(vector.size(), 0.0f);
    const float norm = std::sqrt(sum);
    std::vector<float> out(vector.size());
    for (std::size_t i = 0; i < vector.size(); ++i)
        out[i] = vector[i] / norm;
    return out;
}

} // namespace kv::llm
