/*
 * Runs chat, streamed chat and embeddings requests and folds their failures into one OpenAIError.
 * chats and embeddings go through post, which sends the body and yields a parsed JSON value, and
 * then read that into a record. chatsStream shares makeRequest but feeds the bytes to a
 * StreamReader as they arrive, which hands each decoded event to the caller. The error builders at
 * the top pass their result through redactedError, so a new failure path that carries outside text
 * should use them rather than fill an OpenAIError by hand.
 */
#include "llm/openai/OpenAIClient.h"

#include "llm/Log.h"
#include "llm/decode/ReplyJson.h"
#include "llm/openai/SseParser.h"

namespace kv::llm::openai {
namespace {

using json = nlohmann::json;

// The detail may quote the reply, so it is redacted like the other texts. A status of 0 means that
// the caller had none to give.
OpenAIError decodingError(std::string detail, long status = 0) {
    OpenAIError error;
    error.kind = OpenAIError::Kind::decoding;
    error.detail = std::move(detail);
    error.status = status;
    return redactedError(std::move(error));
}

OpenAIError apiError(APIErrorBody body, long status) {
    OpenAIError error;
    error.kind = OpenAIError::Kind::api;
    error.api = std::move(body);
    error.status = status;
    return redactedError(std::move(error));
}

OpenAIError transportError(net::TransportError transport) {
    OpenAIError error;
    error.kind = OpenAIError::Kind::transport;
    error.transport = std::move(transport);
    return redactedError(std::move(error));
}

// A request body is always sent: text that is not valid UTF-8 goes out with U+FFFD in its place.
std::string encode(const nlohmann::ordered_json& body) {
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

std::string OpenAIConfiguration::baseURL() const {
    return scheme + "://" + host + ":" + std::to_string(port) + basePath;
}

// The text depends on kind alone; members that belong to another kind are ignored even when
// filled. isLostConnection searches this text, so a change of wording here can change its answer.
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

// Both members must match: the code "rate_limit_exceeded" with a type other than "tokens" gives
// false.
bool OpenAIError::isRateLimit() const {
    return kind == Kind::api && api.type == "tokens" && api.code && *api.code == "rate_limit_exceeded";
}

// Works on the wording and not on the kind, so an error the provider reports with the same phrase
// counts as well.
bool OpenAIError::isLostConnection() const {
    return description().find("network connection was lost") != std::string::npos;
}

// Covers each text member whatever the kind, so a caller need not know which ones are filled. A
// text member added to OpenAIError has to be added here too.
OpenAIError redactedError(OpenAIError error) {
    error.api.message = redacted(error.api.message);
    error.api.type = redacted(error.api.type);
    if (error.api.param)
        error.api.param = redacted(*error.api.param);
    if (error.api.code)
        error.api.code = redacted(*error.api.code);
    error.transport.description = redacted(error.transport.description);
    error.detail = redacted(error.detail);
    return error;
}

// Picks the most telling error a failed reply allows. A body with an "error" object gives an api
// error, one whose "error" object is malformed a decoding error, and a body that does not parse or
// has no such object, such as an HTML page, just the status. That last error holds no text from
// the reply, so it is returned without redaction.
OpenAIError errorFromReply(long status, const std::string& body, std::size_t maxDepth) {
    if (auto value = decode::parseReply(body, maxDepth)) {
        auto api = apiErrorFromJson(*value);
        if (!api)
            return decodingError("the error reply is malformed: " + api.error(), status);
        if (*api)
            return apiError(std::move(**api), status);
    }
    OpenAIError error;
    error.kind = OpenAIError::Kind::httpStatus;
    error.status = status;
    return error;
}

// Only ever lowers the body limit: a smaller configured one stays, a larger one is cut to
// maxChatReplyBytes. The other bounds pass through unchanged.
net::ReplyBounds chatReplyBounds(net::ReplyBounds bounds) {
    bounds.maxBodyBytes = std::min(bounds.maxBodyBytes, maxChatReplyBytes);
    return bounds;
}

// Rewords only the error for a reply that is too large. The bounds must be those the request ran
// with, or the text names the wrong limit. A limit of 67108864 bytes is a whole number of
// mebibytes and reads "64 MiB"; 1500000 is not and reads "1500000 bytes".
net::TransportError chatTransportError(net::TransportError error, const net::ReplyBounds& bounds) {
    if (error.kind != net::TransportErrorKind::tooLarge)
        return error;
    constexpr std::size_t mebibyte = std::size_t(1) << 20;
    const std::size_t limit = bounds.maxBodyBytes;
    error.description = "The model's reply was larger than " +
                        (limit % mebibyte == 0 ? std::to_string(limit / mebibyte) + " MiB"
                                               : std::to_string(limit) + " bytes") +
                        ".";
    return error;
}

// Takes the bounds as a parameter because chat requests use the lowered ones from chatReplyBounds,
// while embeddings pass the configured ones.
net::HttpRequest OpenAIClient::makeRequest(const std::string& path, std::string body,
                                           const net::ReplyBounds& bounds) const {
    net::HttpRequest request;
    request.method = "POST";
    request.url = configuration_.baseURL() + path;
    // A server that needs no key (a local one) gets no Authorization header at all.
    if (!configuration_.token.empty())
        request.headers.emplace_back("Authorization", "Bearer " + configuration_.token);
    request.headers.emplace_back("Content-Type", "application/json");
    if (configuration_.organizationIdentifier)
        request.headers.emplace_back("OpenAI-Organization", *configuration_.organizationIdentifier);
    request.body = std::move(body);
    // The cast keeps whole seconds only; any fraction of the interval is cut off.
    request.idleTimeout = std::chrono::seconds(static_cast<long>(configuration_.timeoutInterval));
    request.caFile = configuration_.caFile;
    request.bounds = bounds;
    return request;
}

// Yields a parsed reply that reports no error, so callers only have to read their record from it.
// The checks run from the outside in: transport, status, JSON syntax, then an "error" object.
std::expected<json, OpenAIError> OpenAIClient::post(const std::string& path, std::string body,
                                                    const net::ReplyBounds& bounds,
                                                    const platform::CancellationToken& cancellation) const {
    auto response = net::performHttp(makeRequest(path, std::move(body), bounds), {}, cancellation);
    if (!response)
        return std::unexpected(transportError(response.error()));
    const std::size_t maxDepth = configuration_.bounds.maxDepth;
    if (!net::isSuccessStatus(response->status))
        return std::unexpected(errorFromReply(response->status, response->body, maxDepth));
    auto value = decode::parseReply(response->body, maxDepth);
    if (!value)
        return std::unexpected(decodingError(value.error(), response->status));
    // A server may answer with a success status and still send an "error" object; it is caught
    // here, before the caller would try to read it as a result.
    auto api = apiErrorFromJson(*value);
    if (!api)
        return std::unexpected(decodingError(api.error(), response->status));
    if (*api)
        return std::unexpected(apiError(std::move(**api), response->status));
    return std::move(*value);
}

std::expected<ChatResult, OpenAIError>
OpenAIClient::chats(const ChatQuery& query, const platform::CancellationToken& cancellation) const {
    // The copy forces stream off, because post parses the body as one JSON document and could not
    // read an event stream.
    ChatQuery plain = query;
    plain.stream = false;
    const net::ReplyBounds bounds = chatReplyBounds(configuration_.bounds);
    auto value = post("/v1/chat/completions", encode(toJson(plain)), bounds, cancellation);
    if (!value) {
        OpenAIError error = value.error();
        // The new wording is set after post has redacted the error; it adds only a number and
        // fixed words.
        if (error.kind == OpenAIError::Kind::transport)
            error.transport = chatTransportError(std::move(error.transport), bounds);
        return std::unexpected(std::move(error));
    }
    auto result = chatResultFromJson(*value);
    // The HTTP status is not passed on by post, so a record that cannot be read gives an error
    // with status 0.
    if (!result)
        return std::unexpected(decodingError(result.error()));
    return *result;
}

std::expected<EmbeddingsResult, OpenAIError>
OpenAIClient::embeddings(const EmbeddingsQuery& query,
                         const platform::CancellationToken& cancellation) const {
    nlohmann::ordered_json body = {{"input", query.input}, {"model", query.model}};
    auto value = post("/v1/embeddings", encode(body), configuration_.bounds, cancellation);
    if (!value)
        return std::unexpected(value.error());
    auto result = embeddingsResultFromJson(*value);
    if (!result)
        return std::unexpected(decodingError(result.error()));
    return *result;
}

namespace {

// Follows one streamed reply: hands each event's value on, notes the end marker, and keeps the first
// bytes of a reply that has not shown an event yet (a reply that is no event stream is decoded as an
// error body from them).
class StreamReader {
public:
    StreamReader(const net::ReplyBounds& bounds, const std::function<void(StreamValue)>& onValue)
        : parser_(bounds.maxLineBytes), maxDepth_(bounds.maxDepth), onValue_(onValue) {}

    // Returns false once a line has outgrown the parser's limit, which tells the transfer to stop.
    // Events completed before that point have already been delivered. Bytes after the end marker
    // are accepted and ignored.
    bool feed(std::string_view bytes) {
        if (done_)
            return true;
        // Runs before the parser, since sawEvent_ may change below. With 60 KiB held and a piece
        // of 10 KiB coming in, only its first 4 KiB are taken.
        if (!sawEvent_ && head_.size() < headLimit)
            head_.append(bytes.substr(0, headLimit - head_.size()));
        parser_.feed(bytes, events_);
        deliver();
        return !parser_.overflowed();
    }

    // The error the stream ended with, once the transfer finished without one of its own.
    std::optional<OpenAIError> finish(long status) {
        if (!done_) {
            // The parser may give out further events at the end of the input, so they are
            // delivered before done_ is judged; an end marker found only here still counts.
            parser_.finish(events_);
            deliver();
        }
        if (done_)
            return std::nullopt;
        if (!sawEvent_) {
            OpenAIError error = errorFromReply(status, head_, maxDepth_);
            // A bare status says nothing useful about a reply that was accepted but held no
            // events, so it gives way to the decoding error below. Any more exact error is
            // returned as it is.
            if (error.kind != OpenAIError::Kind::httpStatus)
                return error;
            return decodingError("the reply is not an event stream", status);
        }
        return decodingError("the stream ended before its end marker", status);
    }

    const SseParser& parser() const { return parser_; }

private:
    static constexpr std::size_t headLimit = 64 * 1024;

    // Hands on the parsed events in order and empties the list, which the next feed fills again.
    // Whatever follows "[DONE]" in the same batch is dropped.
    void deliver() {
        for (auto& event : events_) {
            if (done_)
                break;
            sawEvent_ = true;
            if (event.data == "[DONE]") {
                done_ = true;
                break;
            }
            onValue_(decodeEvent(event.data));
        }
        events_.clear();
    }

    // A bad event or an error reported inside the stream becomes an error value for the caller and
    // does not end the stream. These errors carry status 0. The "error" object is looked for
    // before the chunk is read, so that the provider's own message gets through.
    StreamValue decodeEvent(const std::string& data) const {
        auto value = decode::parseReply(data, maxDepth_);
        if (!value)
            return std::unexpected(decodingError("a stream event: " + value.error()));
        auto api = apiErrorFromJson(*value);
        if (!api)
            return std::unexpected(decodingError("a stream event: " + api.error()));
        if (*api)
            return std::unexpected(apiError(std::move(**api), 0));
        auto chunk = chatStreamResultFromJson(*value);
        if (!chunk)
            return std::unexpected(decodingError("a stream event: " + chunk.error()));
        return std::move(*chunk);
    }

    SseParser parser_;
    std::size_t maxDepth_;
    // A reference, not a copy: the function given to the constructor must outlive the reader, as
    // the parameter of chatsStream does.
    const std::function<void(StreamValue)>& onValue_;
    std::vector<SseEvent> events_;
    std::string head_;
    bool sawEvent_ = false;
    bool done_ = false;
};

} // namespace

// Values and errors of single events go to onValue; the return value tells only how the stream as
// a whole ended, and nullopt means it reached its end marker or was cancelled by the caller.
std::optional<OpenAIError> OpenAIClient::chatsStream(const ChatQuery& query,
                                                     const std::function<void(StreamValue)>& onValue,
                                                     const platform::CancellationToken& cancellation) const {
    ChatQuery streamed = query;
    streamed.stream = true;
    StreamReader reader(configuration_.bounds, onValue);
    std::string errorBody;
    // An error body is kept up to 1 MiB, or up to maxBodyBytes if that is smaller; the rest is
    // read but not stored.
    const std::size_t maxErrorBody = std::min<std::size_t>(1024 * 1024, configuration_.bounds.maxBodyBytes);

    // Runs during performHttp and separates the bytes by status, so that the body of a refused
    // request never reaches the event parser. It returns true for such a body to let the transfer
    // finish.
    auto onData = [&](long status, std::string_view bytes) {
        if (!net::isSuccessStatus(status)) {
            if (errorBody.size() < maxErrorBody)
                errorBody.append(bytes.substr(0, maxErrorBody - errorBody.size()));
            return true;
        }
        return reader.feed(bytes);
    };
    const net::ReplyBounds bounds = chatReplyBounds(configuration_.bounds);
    auto response = net::performHttp(makeRequest("/v1/chat/completions", encode(toJson(streamed)), bounds),
                                     onData, cancellation);
    if (!response) {
        // A cancellation the caller asked for is no error. The token is checked as well, so a
        // transfer reported as cancelled for another reason still gives one.
        if (response.error().kind == net::TransportErrorKind::cancelled && cancellation.isCancelled())
            return std::nullopt;
        // Tested before the general case: the transfer failed because the reader refused the data,
        // and this text names the cause and the limit.
        if (reader.parser().overflowed())
            return decodingError("a stream line is longer than " +
                                 std::to_string(configuration_.bounds.maxLineBytes) + " bytes");
        return transportError(chatTransportError(response.error(), bounds));
    }
    // The collected bytes come first, since onData received them; the response's own body serves
    // when nothing was collected.
    if (!net::isSuccessStatus(response->status))
        return errorFromReply(response->status, errorBody.empty() ? response->body : errorBody,
                              configuration_.bounds.maxDepth);
    return reader.finish(response->status);
}

} // namespace kv::llm::openai
