// "/language_service_3": the language service, a relay of the client's conversation to the user's
// model (the "model" and "model_api_key" it names are for hosted providers and are not used: the user's
// own model answers, and the key is never read). Plain, it answers an OpenAI chat completion; with
// "stream" true, the answer's text itself as it arrives. Its client shows the text of a 400 reply's
// "error", so a missing model answers 400 with the message that says what to set up. The client sends
// its instructions as the assistant turns before the first user turn; the model reads them as the
// system turn they are. A rewording of what an agent is doing (goal "rephrase_plan") is answered by the
// back end's own wording, without the model (StatusWording.h).

#include "backend/routes/ModelAsk.h"
#include "backend/routes/ModelReplies.h"
#include "backend/routes/ModelRoutes.h"
#include "backend/routes/StatusWording.h"
#include "platform/core/WorkQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace kv::backend {
namespace {

using nlohmann::json;

constexpr std::size_t maxAnswerBytes = 64 * 1024;

Reply serviceError(const ModelError& error) {
    if (error.kind == ModelError::Kind::notConfigured || error.kind == ModelError::Kind::unavailable)
        return Reply::error(400, error.message);
    return modelErrorReply(error);
}

// The pieces of a streamed answer, handed from the thread that asks the model to the one that writes
// the reply.
class PieceChannel {
public:
    void push(const std::string& piece) {
        std::lock_guard lock(mutex_);
        pieces_.push_back(piece);
        changed_.notify_all();
    }
    void finish(std::optional<ModelError> error) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        error_ = std::move(error);
        changed_.notify_all();
    }
    // Waits for the first piece or the end; the error when the answer ended without any piece.
    std::optional<ModelError> firstPieceOrError() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pieces_.empty() || ended_; });
        return pieces_.empty() ? error_ : std::nullopt;
    }
    // The next piece; absent once the answer has ended and every piece was taken.
    std::optional<std::string> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !pieces_.empty() || ended_; });
        if (pieces_.empty())
            return std::nullopt;
        std::string piece = std::move(pieces_.front());
        pieces_.pop_front();
        return piece;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> pieces_;
    bool ended_ = false;
    std::optional<ModelError> error_;
};

// Asks the model on a thread of its own and answers as soon as the first piece is there, so that a
// model that fails before it says anything still gets its error reply and status.
Reply streamedAnswer(std::shared_ptr<ModelClient> model, ModelRequest request,
                     const platform::CancellationToken& cancellation) {
    auto channel = std::make_shared<PieceChannel>();
    auto stop = std::make_shared<platform::CancellationSource>(cancellation);
    auto worker = std::make_shared<platform::WorkQueue>(platform::WorkQueue::Options{
        platform::WorkQueue::Kind::dedicated, 1, "kv-model-stream", stop->token()});
    worker->post([model, request = std::move(request), channel](const platform::CancellationToken& token) {
        auto answer = model->stream(
            request, [&](const std::string& piece) { channel->push(piece); }, token);
        channel->finish(answer ? std::nullopt : std::optional<ModelError>(answer.error()));
    });
    if (auto error = channel->firstPieceOrError())
        return serviceError(*error);
    Reply reply = Reply::text("", "text/plain; charset=utf-8");
    reply.stream = [channel, stop, worker](StreamWriter& writer) {
        while (auto piece = channel->next())
            if (!writer.write(*piece)) {
                stop->cancel(); // the client has gone: the model stops too
                break;
            }
    };
    return reply;
}

// The text of the conversation's last user turn; "" without one.
std::string lastUserText(const std::vector<llm::openai::ChatMessage>& messages) {
    for (auto message = messages.rbegin(); message != messages.rend(); ++message)
        if (message->role == llm::openai::Role::user)
            return messageText(*message);
    return "";
}

Reply languageService(const ModelRoutesServices& services, const Request& request,
                      const platform::CancellationToken& cancellation) {
    auto body = requestBody(request);
    if (!body)
        return std::move(body.error());
    auto messages = requestMessages(*body);
    if (!messages)
        return std::move(messages.error());
    const auto stream = body->find("stream");
    const bool streamed = stream != body->end() && stream->is_boolean() && stream->get<bool>();
    if (textMember(*body, "goal") == "rephrase_plan") {
        const std::string sentence = statusSentence(lastUserText(*messages));
        return streamed ? Reply::text(sentence, "text/plain; charset=utf-8")
                        : Reply::json(chatCompletionReply(sentence, textMember(*body, "model")));
    }
    *messages = withLeadingInstructions(std::move(*messages));
    if (streamed) {
        auto model = services.model.current();
        if (!model)
            return serviceError(model.error());
        ModelRequest modelRequest;
        modelRequest.messages = std::move(*messages);
        modelRequest.maxAnswerBytes = maxAnswerBytes;
        return streamedAnswer(std::move(*model), std::move(modelRequest), cancellation);
    }
    auto answer = askModel(services.model, std::move(*messages), maxAnswerBytes, cancellation);
    if (!answer)
        return serviceError(answer.error());
    const std::string text = withoutReasoning(*answer);
    if (text.empty())
        return unusableAnswerReply("the answer is only the model's reasoning");
    return Reply::json(chatCompletionReply(text, textMember(*body, "model")));
}

// The computer-use request goes to the service's base address itself. It needs a model that drives a
// screen through the computer tool, which no model the user can set up here offers: the reply's
// "error" is what the agent shows in the chat.
Reply computerUse(const ModelRoutesServices&, const Request&, const platform::CancellationToken&) {
    return Reply::error(501,
                        "The computer-use agent needs a hosted computer-use model, which the local back "
                        "end does not offer. Choose the default system-2 agent to work with your own model.");
}

} // namespace

void addLanguageServiceRoute(RouteTable& table, const ModelRoutesServices& services,
                             std::string_view prefix) {
    table.add("POST", std::string(prefix) + "/language_service_3", bound(services, languageService));
    if (!prefix.empty())
        table.add("POST", std::string(prefix), bound(services, computerUse));
}

} // namespace kv::backend
