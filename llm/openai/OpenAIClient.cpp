#include "llm/openai/OpenAIClient.h"

#include "llm/openai/SseParser.h"
#include "platform/core/Utf8.h"

namespace kv::llm::openai {
namespace {

using json = nlohmann::json;

std::optional<json> parseRepaired(std::string_view text) {
    // One invalid byte must not lose the whole value: repair it to U+FFFD first.
    const std::string repaired =
        platform::utf8::isValid(text) ? std::string(text) : platform::utf8::repaired(text);
    json value = json::parse(repaired, nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

OpenAIError decodingError(std::string detail) {
    OpenAIError error;
    error.kind = OpenAIError::Kind::decoding;
    error.detail = std::move(detail);
    return error;
}

} // namespace

std::string OpenAIConfiguration::baseURL() const {
    return scheme + "://" + host + ":" + std::to_string(port) + basePath;
}

std::string OpenAIError::description() const {
    switch (kind) {
    case Kind::api:
        return "APIErrorResponse(error: APIError(message: \"" + api.message + "\", type: \"" + api.type +
               "\", param: " + (api.param ? "\"" + *api.param + "\"" : "nil") +
               ", code: " + (api.code ? "\"" + *api.code + "\"" : "nil") + "))";
    case Kind::transport:
        return transport.description;
    case Kind::httpStatus:
        return "The server answered with HTTP status " + std::to_string(status) + ".";
    case Kind::decoding:
        return "The reply could not be decoded: " + detail;
    }
    return {};
}

std::string OpenAIError::localizedDescription() const {
    if (kind == Kind::api)
        return api.message;
    return description();
}

bool OpenAIError::isRateLimit() const {
    return kind == Kind::api && api.type == "tokens" && api.code && *api.code == "rate_limit_exceeded";
}

bool OpenAIError::isLostConnection() const {
    return description().find("network connection was lost") != std::string::npos;
}

OpenAIError errorFromReply(long status, const std::string& body) {
    if (auto value = parseRepaired(body)) {
        if (auto api = apiErrorFromJson(*value)) {
            OpenAIError error;
            error.kind = OpenAIError::Kind::api;
            error.api = std::move(*api);
            error.status = status;
            return error;
        }
    }
    OpenAIError error;
    error.kind = OpenAIError::Kind::httpStatus;
    error.status = status;
    return error;
}

net::HttpRequest OpenAIClient::makeRequest(const std::string& path, std::string body) const {
    net::HttpRequest request;
    request.method = "POST";
    request.url = configuration_.baseURL() + path;
    request.headers = {{"Authorization", "Bearer " + configuration_.token},
                       {"Content-Type", "application/json"}};
    if (configuration_.organizationIdentifier)
        request.headers.emplace_back("OpenAI-Organization", *configuration_.organizationIdentifier);
    request.body = std::move(body);
    request.idleTimeout = std::chrono::seconds(static_cast<long>(configuration_.timeoutInterval));
    request.caFile = configuration_.caFile;
    return request;
}

std::expected<json, OpenAIError> OpenAIClient::post(const std::string& path, std::string body,
                                                    const platform::CancellationToken& cancellation) const {
    auto response = net::performHttp(makeRequest(path, std::move(body)), {}, cancellation);
    if (!response) {
        OpenAIError error;
        error.kind = OpenAIError::Kind::transport;
        error.transport = response.error();
        return std::unexpected(error);
    }
    if (response->status < 200 || response->status >= 300)
        return std::unexpected(errorFromReply(response->status, response->body));
    auto value = parseRepaired(response->body);
    if (!value)
        return std::unexpected(decodingError("the body is not JSON"));
    if (auto api = apiErrorFromJson(*value)) {
        OpenAIError error;
        error.kind = OpenAIError::Kind::api;
        error.api = std::move(*api);
        error.status = response->status;
        return std::unexpected(error);
    }
    return *value;
}

std::expected<ChatResult, OpenAIError>
OpenAIClient::chats(const ChatQuery& query, const platform::CancellationToken& cancellation) const {
    ChatQuery plain = query;
    plain.stream = false;
    auto value = post("/v1/chat/completions", toJson(plain).dump(), cancellation);
    if (!value)
        return std::unexpected(value.error());
    auto result = chatResultFromJson(*value);
    if (!result)
        return std::unexpected(decodingError(result.error()));
    return *result;
}

std::expected<EmbeddingsResult, OpenAIError> OpenAIClient::embeddings(const EmbeddingsQuery& query) const {
    nlohmann::ordered_json body = {{"input", query.input}, {"model", query.model}};
    auto value = post("/v1/embeddings", body.dump());
    if (!value)
        return std::unexpected(value.error());
    auto result = embeddingsResultFromJson(*value);
    if (!result)
        return std::unexpected(decodingError(result.error()));
    return *result;
}

std::optional<OpenAIError> OpenAIClient::chatsStream(const ChatQuery& query,
                                                     const std::function<void(StreamValue)>& onValue,
                                                     const platform::CancellationToken& cancellation) const {
    ChatQuery streamed = query;
    streamed.stream = true;
    SseParser parser;
    std::vector<SseEvent> events;
    std::string errorBody;
    long errorStatus = 0;
    bool done = false;

    auto deliver = [&] {
        for (auto& event : events) {
            if (done)
                break;
            if (event.data == "[DONE]") {
                done = true;
                break;
            }
            auto value = parseRepaired(event.data);
            if (!value) {
                onValue(std::unexpected(decodingError("a stream event is not JSON")));
                continue;
            }
            if (auto api = apiErrorFromJson(*value)) {
                OpenAIError error;
                error.kind = OpenAIError::Kind::api;
                error.api = std::move(*api);
                onValue(std::unexpected(error));
                continue;
            }
            auto chunk = chatStreamResultFromJson(*value);
            if (chunk)
                onValue(std::move(*chunk));
            else
                onValue(std::unexpected(decodingError(chunk.error())));
        }
        events.clear();
    };

    auto onData = [&](long status, std::string_view bytes) {
        if (status < 200 || status >= 300) {
            errorStatus = status;
            if (errorBody.size() < 1024 * 1024)
                errorBody.append(bytes);
            return true;
        }
        if (done)
            return true;
        parser.feed(bytes, events);
        deliver();
        return !parser.overflowed();
    };
    auto response =
        net::performHttp(makeRequest("/v1/chat/completions", toJson(streamed).dump()), onData, cancellation);
    if (!response) {
        if (response.error().kind == net::TransportErrorKind::cancelled && cancellation.isCancelled())
            return std::nullopt;
        if (parser.overflowed())
            return decodingError("a stream line is too long");
        OpenAIError error;
        error.kind = OpenAIError::Kind::transport;
        error.transport = response.error();
        return error;
    }
    if (response->status < 200 || response->status >= 300)
        return errorFromReply(response->status, errorBody.empty() ? response->body : errorBody);
    (void)errorStatus;
    if (!done) {
        parser.finish(events);
        deliver();
    }
    return std::nullopt;
}

} // namespace kv::llm::openai
