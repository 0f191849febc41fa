#include "backend/model/OpenAIModelClient.h"

#include "llm/Redaction.h"
#include "llm/openai/OpenAIClient.h"

namespace kv::backend {
namespace {

using llm::openai::OpenAIError;

// A reply body holds the answer JSON-escaped (at worst six bytes a byte) inside its envelope.
std::size_t bodyBound(std::size_t maxAnswerBytes) {
    return maxAnswerBytes * 6 + 64 * 1024;
}

bool isBlankReply(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

ModelError error(ModelError::Kind kind, const std::string& message, long status = 0) {
    return ModelError{kind, llm::redacted(message), status};
}

std::string seconds(std::chrono::milliseconds duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

} // namespace

OpenAIModelClient::OpenAIModelClient(OpenAIModelOptions options) : options_(std::move(options)) {
    if (options_.apiKey)
        llm::registerSecretForRedaction(*options_.apiKey);
}

std::string OpenAIModelClient::describe() const {
    return (options_.model.empty() ? std::string("the model") : options_.model) + " at " +
           options_.endpoint.display();
}

namespace {

struct Call {
    llm::openai::OpenAIClient client;
    llm::openai::ChatQuery query;
    std::chrono::milliseconds deadline;
};

llm::openai::OpenAIConfiguration clientConfiguration(const OpenAIModelOptions& options,
                                                     std::optional<std::chrono::milliseconds> deadline,
                                                     std::size_t maxBodyBytes) {
    llm::openai::OpenAIConfiguration configuration;
    configuration.token = options.apiKey.value_or("");
    configuration.scheme = options.endpoint.scheme;
    configuration.host = options.endpoint.host;
    configuration.port = options.endpoint.port;
    configuration.basePath = options.endpoint.basePath;
    configuration.bounds = options.bounds;
    if (deadline)
        configuration.bounds.deadline = *deadline;
    configuration.bounds.maxBodyBytes = maxBodyBytes;
    // A model may think for long before its first byte: only the deadline bounds the wait.
    configuration.timeoutInterval =
        std::max(1.0, std::chrono::duration<double>(configuration.bounds.deadline).count());
    return configuration;
}

Call makeCall(const OpenAIModelOptions& options, const ModelRequest& request) {
    llm::openai::OpenAIConfiguration configuration =
        clientConfiguration(options, request.deadline, bodyBound(request.maxAnswerBytes));
    llm::openai::ChatQuery query;
    query.messages = request.messages;
    query.model = options.model;
    const auto deadline = configuration.bounds.deadline;
    return Call{llm::openai::OpenAIClient(std::move(configuration)), std::move(query), deadline};
}

ModelError fromOpenAI(const OpenAIError& failure, const std::string& model, const ModelRequest& request,
                      std::chrono::milliseconds deadline) {
    using Kind = ModelError::Kind;
    using Transport = llm::net::TransportErrorKind;
    const std::string status = std::to_string(failure.status);
    switch (failure.kind) {
    case OpenAIError::Kind::transport:
        switch (failure.transport.kind) {
        case Transport::cancelled:
            return error(Kind::cancelled, "The request to " + model + " was cancelled.");
        case Transport::tooLarge:
            return error(Kind::tooLong, "The answer of " + model + " ran past " +
                                            std::to_string(request.maxAnswerBytes) + " bytes.");
        case Transport::timedOut:
            return error(Kind::transport,
                         model + " did not finish answering within " + seconds(deadline) + ".");
        default:
            return error(Kind::transport, "Could not reach " + model + ": " + failure.transport.description);
        }
    case OpenAIError::Kind::api:
        if (failure.status == 0)
            return error(Kind::refused, model + " reported an error: " + failure.api.message);
        return error(Kind::refused,
                     model + " refused the request (HTTP " + status + "): " + failure.api.message,
                     failure.status);
    case OpenAIError::Kind::httpStatus:
        return error(Kind::refused, model + " refused the request (HTTP " + status + ").", failure.status);
    case OpenAIError::Kind::decoding:
        if (failure.status >= 300)
            return error(Kind::refused, model + " refused the request (HTTP " + status + ").",
                         failure.status);
        return error(Kind::malformed,
                     "The reply of " + model + " is not a chat completion: " + failure.detail);
    }
    return error(Kind::malformed, "The reply of " + model + " could not be read.");
}

ModelError emptyAnswer(const std::string& model) {
    return error(ModelError::Kind::empty, model + " answered without any text.");
}

ModelError cutOff(const std::string& model, const ModelRequest& request) {
    return error(ModelError::Kind::tooLong, "The answer of " + model + " ran past " +
                                                std::to_string(request.maxAnswerBytes) +
                                                " bytes or the model's length limit.");
}

} // namespace

std::expected<std::string, ModelError>
OpenAIModelClient::complete(const ModelRequest& request, const platform::CancellationToken& cancellation) {
    Call call = makeCall(options_, request);
    auto result = call.client.chats(call.query, cancellation);
    if (!result)
        return std::unexpected(fromOpenAI(result.error(), describe(), request, call.deadline));
    if (result->choices.empty())
        return std::unexpected(
            error(ModelError::Kind::malformed, "The reply of " + describe() + " has no choices."));
    const auto& choice = result->choices.front();
    const std::string text = choice.message.text.value_or("");
    if (text.size() > request.maxAnswerBytes || choice.finishReason == "length")
        return std::unexpected(cutOff(describe(), request));
    if (isBlankReply(text))
        return std::unexpected(emptyAnswer(describe()));
    return text;
}

std::expected<std::string, ModelError>
OpenAIModelClient::stream(const ModelRequest& request, const std::function<void(const std::string&)>& onPiece,
                          const platform::CancellationToken& cancellation) {
    Call call = makeCall(options_, request);
    // Stops the transfer early: a child of the caller's token, also cancelled here when the answer
    // grows too long or the stream reports an error.
    platform::CancellationSource stop(cancellation);
    std::string answer;
    std::optional<ModelError> failure;
    bool cutByLength = false;
    auto onValue = [&](llm::openai::StreamValue value) {
        if (failure)
            return;
        if (!value) {
            failure = fromOpenAI(value.error(), describe(), request, call.deadline);
            stop.cancel();
            return;
        }
        for (const auto& choice : value->choices) {
            if (choice.index != 0)
                continue;
            cutByLength = cutByLength || choice.finishReason == "length";
            if (!choice.deltaContent || choice.deltaContent->empty())
                continue;
            answer += *choice.deltaContent;
            if (answer.size() > request.maxAnswerBytes) {
                failure = cutOff(describe(), request);
                stop.cancel();
                return;
            }
            if (onPiece)
                onPiece(*choice.deltaContent);
        }
    };
    auto ended = call.client.chatsStream(call.query, onValue, stop.token());
    if (failure)
        return std::unexpected(*failure);
    if (cancellation.isCancelled())
        return std::unexpected(
            error(ModelError::Kind::cancelled, "The request to " + describe() + " was cancelled."));
    if (ended)
        return std::unexpected(fromOpenAI(*ended, describe(), request, call.deadline));
    if (cutByLength)
        return std::unexpected(cutOff(describe(), request));
    if (isBlankReply(answer))
        return std::unexpected(emptyAnswer(describe()));
    return answer;
}

namespace {

// The statuses with which a server says it has no such model or no embeddings route.
bool refusesEmbeddings(long status) {
    return status == 400 || status == 404 || status == 405 || status == 422 || status == 501;
}

// An embedding's reply is a few thousand numbers: 64 KiB of answer is plenty.
constexpr std::size_t embeddingAnswerBytes = 64 * 1024;

} // namespace

std::expected<std::vector<float>, ModelError>
OpenAIModelClient::embedding(const std::string& text, const platform::CancellationToken& cancellation) {
    const std::string model = options_.embeddingModel.value_or(options_.model);
    const std::string name =
        (model.empty() ? std::string("the model") : model) + " at " + options_.endpoint.display();
    auto configuration = clientConfiguration(options_, std::nullopt, bodyBound(embeddingAnswerBytes));
    const auto deadline = configuration.bounds.deadline;
    llm::openai::OpenAIClient client(std::move(configuration));
    auto result = client.embeddings(llm::openai::EmbeddingsQuery{text, model}, cancellation);
    if (!result) {
        const OpenAIError& failure = result.error();
        if (failure.kind != OpenAIError::Kind::transport && refusesEmbeddings(failure.status))
            return std::unexpected(
                error(ModelError::Kind::noEmbeddings,
                      name + " gives no embeddings (HTTP " + std::to_string(failure.status) + ").",
                      failure.status));
        ModelRequest request;
        request.maxAnswerBytes = embeddingAnswerBytes;
        return std::unexpected(fromOpenAI(failure, name, request, deadline));
    }
    if (result->data.empty() || result->data.front().embedding.empty())
        return std::unexpected(
            error(ModelError::Kind::malformed, "The embeddings reply of " + name + " holds no vector."));
    const auto& vector = result->data.front().embedding;
    return std::vector<float>(vector.begin(), vector.end());
}

} // namespace kv::backend
