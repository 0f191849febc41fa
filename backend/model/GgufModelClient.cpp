/*
 * Answers chat requests with a GGUF model run in this process. load() opens the model; complete()
 * is stream() without a listener. stream() has prompt() lay out the messages and shorten them
 * until they leave room for an answer, then pulls pieces from the context until it finishes or a
 * limit is hit. The one context is shared by the client's completions, so a mutex lets them run
 * one at a time and the context is cleared after each.
 */
#include "backend/model/GgufModelClient.h"

#include "platform/core/Utf8.h"

#include <algorithm>
#include <system_error>

namespace kv::backend {
namespace {

using llm::openai::ChatMessage;

std::string transcriptName(const std::string& role) {
    if (role == "system")
        return "System";
    if (role == "assistant")
        return "Assistant";
    return "User";
}

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Forgets a completion however it ends, so the next one starts clean.
struct CompletionScope {
    llm::LlamaContext& context;
    ~CompletionScope() { context.clearState(); }
};

} // namespace

std::expected<std::shared_ptr<GgufModelClient>, ModelError>
GgufModelClient::load(const std::filesystem::path& file, const llm::LlamaOptions& options,
                      std::chrono::milliseconds defaultDeadline) {
    // With an error code the check does not throw; a path that cannot be examined is reported as
    // missing too.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(file, ignored))
        return std::unexpected(ModelError{ModelError::Kind::unavailable,
                                          "The GGUF model file " + file.string() + " does not exist."});
    auto context = llm::LlamaContext::createContext(file.string(), llm::ContextKind::chat, options);
    if (!context)
        return std::unexpected(ModelError{ModelError::Kind::unavailable,
                                          "The GGUF model file " + file.string() + " could not be loaded (" +
                                              context.error().description() + ")."});
    return std::shared_ptr<GgufModelClient>(new GgufModelClient(file, std::move(*context), defaultDeadline));
}

GgufModelClient::GgufModelClient(std::filesystem::path file, std::unique_ptr<llm::LlamaContext> context,
                                 std::chrono::milliseconds defaultDeadline)
    : file_(std::move(file)), defaultDeadline_(defaultDeadline), context_(std::move(context)) {}

std::string GgufModelClient::describe() const {
    return "the GGUF model " + file_.filename().string();
}

GgufModelClient::Prompt GgufModelClient::layout(const std::vector<llm::ChatTurn>& turns) const {
    // The model's own chat template is preferred, and its markers must be read as special tokens.
    // Without one, the turns become a plain transcript such as "User: Hi", a blank line and
    // "Assistant:", left open for the model to continue.
    if (auto templated = context_->chatTemplatePrompt(turns))
        return {std::move(*templated), llm::PromptText::withSpecialTokens};
    std::string text;
    for (const auto& turn : turns)
        text += transcriptName(turn.role) + ": " + turn.text + "\n\n";
    text += "Assistant:";
    return {std::move(text), llm::PromptText::plain};
}

GgufModelClient::Prompt GgufModelClient::prompt(const std::vector<ChatMessage>& messages) const {
    std::vector<llm::ChatTurn> turns;
    for (const ChatMessage& message : messages) {
        // Tool results are presented as user turns, so the layout has only the system, assistant
        // and user roles to handle.
        const auto role = message.role == llm::openai::Role::tool ? llm::openai::Role::user : message.role;
        turns.push_back({llm::openai::toString(role), messageText(message)});
    }
    // Room for the answer: a quarter of the context, at most 1024 tokens.
    const int32_t budget = context_->nLen() - std::min<int32_t>(1024, context_->nLen() / 4);
    for (int attempt = 0;; ++attempt) {
        Prompt laidOut = layout(turns);
        const auto tokens = static_cast<int32_t>(context_->tokenize(laidOut.text, true).size());
        // At most four cuts are made. The fifth layout is returned even if it is still over the
        // budget, so the loop is sure to end.
        if (tokens <= budget || attempt == 4)
            return laidOut;
        // The longest turn (a page's text, as a rule) gives up the excess, counted in bytes.
        auto longest = std::max_element(turns.begin(), turns.end(), [](const auto& a, const auto& b) {
            return a.text.size() < b.text.size();
        });
        const double bytesPerToken = static_cast<double>(laidOut.text.size()) / std::max(tokens, 1);
        // The tenth on top allows for an uneven ratio of bytes to tokens, and the 64 bytes cover
        // the 26-byte marker added below. With 20000 bytes, 5000 tokens and a budget of 3072, the
        // cut is 1928 * 4 * 1.1 + 64, or 8547 bytes.
        const auto cut = static_cast<std::size_t>((tokens - budget) * bytesPerToken * 1.1) + 64;
        std::string_view kept(longest->text);
        kept = kept.substr(0, kept.size() > cut ? kept.size() - cut : 0);
        // A cut by bytes can split a UTF-8 character; its leftover bytes are dropped so that the
        // text stays valid.
        kept.remove_suffix(platform::utf8::incompleteTail(kept));
        longest->text = std::string(kept) + "\n[... the rest is cut off]";
    }
}

std::expected<std::string, ModelError>
GgufModelClient::complete(const ModelRequest& request, const platform::CancellationToken& cancellation) {
    return stream(request, {}, cancellation);
}

std::expected<std::string, ModelError>
GgufModelClient::stream(const ModelRequest& request, const std::function<void(const std::string&)>& onPiece,
                        const platform::CancellationToken& cancellation) {
    using Kind = ModelError::Kind;
    // The clock starts before the lock is taken, so time spent waiting for another completion
    // counts against the deadline.
    const auto deadline = std::chrono::steady_clock::now() + request.deadline.value_or(defaultDeadline_);
    const Prompt started = prompt(request.messages);
    std::lock_guard lock(completionMutex_);
    // Declared after the lock and so destroyed before it: the context is cleared while the mutex
    // is still held, on the early returns as well.
    CompletionScope scope{*context_};
    // The wait for the lock may have been long, so a request cancelled meanwhile ends before the
    // prompt is processed.
    if (cancellation.isCancelled())
        return std::unexpected(
            ModelError{Kind::cancelled, "The request to " + describe() + " was cancelled."});
    if (auto ok = context_->startCompletion(started.text, started.kind); !ok)
        return std::unexpected(
            ModelError{Kind::unavailable, describe() + " could not start: " + ok.error().description()});
    std::string answer;
    while (true) {
        if (cancellation.isCancelled())
            return std::unexpected(
                ModelError{Kind::cancelled, "The request to " + describe() + " was cancelled."});
        // Cancellation and the deadline are looked at between pieces, so a piece being computed is
        // finished first.
        if (std::chrono::steady_clock::now() > deadline)
            return std::unexpected(
                ModelError{Kind::transport, describe() + " did not finish answering in time."});
        llm::LlamaPiece piece = context_->nextPiece();
        answer += piece.text;
        // The size is checked before the piece is handed on, so the listener does not get the one
        // that crosses the limit. Earlier pieces have already reached it, even when the call ends
        // in an error.
        if (answer.size() > request.maxAnswerBytes)
            return std::unexpected(ModelError{Kind::tooLong, "The answer of " + describe() + " ran past " +
                                                                 std::to_string(request.maxAnswerBytes) +
                                                                 " bytes."});
        if (!piece.text.empty() && onPiece)
            onPiece(piece.text);
        if (piece.finished)
            break;
    }
    // A full context also ends the loop; the answer may then stop mid-sentence, so it is reported
    // as too long and not returned as complete.
    if (context_->nCur() >= context_->nLen())
        return std::unexpected(ModelError{Kind::tooLong, "The answer of " + describe() +
                                                             " ran past the model's context of " +
                                                             std::to_string(context_->nLen()) + " tokens."});
    if (isBlank(answer))
        return std::unexpected(ModelError{Kind::empty, describe() + " answered without any text."});
    return answer;
}

} // namespace kv::backend
