/*
 * Sends one text to the server's speech endpoint and returns the encoded audio as raw bytes in a
 * string. The request is built here from the client's configuration and run to its end by
 * performHttp; a transport failure or a refusing status comes back as an OpenAIError.
 */
#include "llm/openai/AudioSpeech.h"

namespace kv::llm::openai {

std::expected<std::string, OpenAIError> audioSpeech(const OpenAIClient& client, const AudioSpeechQuery& query,
                                                    const platform::CancellationToken& cancellation) {
    const OpenAIConfiguration& configuration = client.configuration();
    const nlohmann::ordered_json body = {{"model", query.model},
                                         {"input", query.input},
                                         {"voice", query.voice},
                                         {"response_format", query.responseFormat},
                                         {"speed", query.speed}};
    net::HttpRequest request;
    request.url = configuration.baseURL() + "/v1/audio/speech";
    request.headers = {{"Authorization", "Bearer " + configuration.token},
                       {"Content-Type", "application/json"}};
    if (configuration.organizationIdentifier)
        request.headers.emplace_back("OpenAI-Organization", *configuration.organizationIdentifier);
    // The replace handler puts U+FFFD where the text is not valid UTF-8; the default handler would
    // throw instead.
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    request.idleTimeout = std::chrono::seconds(static_cast<long>(configuration.timeoutInterval));
    request.caFile = configuration.caFile;
    request.bounds = configuration.bounds;
    auto response = net::performHttp(request, {}, cancellation);
    if (!response) {
        OpenAIError error;
        error.kind = OpenAIError::Kind::transport;
        error.transport = std::move(response.error());
        // The transport text is taken over as it came, so it is redacted here; errorFromReply
        // below redacts what it decodes itself.
        return std::unexpected(redactedError(std::move(error)));
    }
    // Only a reply outside 200 to 299 is read as JSON; a successful body is audio and is moved out
    // unparsed.
    if (response->status < 200 || response->status >= 300)
        return std::unexpected(
            errorFromReply(response->status, response->body, configuration.bounds.maxDepth));
    return std::move(response->body);
}

} // namespace kv::llm::openai
