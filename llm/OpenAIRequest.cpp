/*
 * Sends a chat request in the older form, with a top-level functions list, and turns the
 * function_call replies into tool calls of a ChatResult. Without functions the messages go to
 * runAsync() instead. Otherwise the reply body is read twice, once as a chat result for its id,
 * object, created and model fields and once strictly for its function calls, and the result
 * rebuilt from both is decoded again. Transport failures come back as a redacted OpenAIError,
 * parsing failures as LLMError::failure, and configuration failures as apiKeyError or noResponse.
 */
#include "llm/OpenAIRequest.h"

#include "llm/LLMServer.h"
#include "llm/Log.h"
#include "llm/RemoteLLM.h"
#include "llm/decode/ReplyJson.h"
#include "llm/decode/StrictReader.h"
#include "llm/openai/OpenAIClient.h"

namespace kv::llm {

std::expected<net::HttpResponse, net::TransportError> OpenAIRequest::post(const std::string& path,
                                                                          const std::string& body) const {
    net::HttpRequest request;
    request.method = "POST";
    // The parts are joined as they are, so the base has to end in a slash, as the "/v1/chat/"
    // built in legacyRequest() does before "completions".
    request.url = baseURL_ + path;
    request.headers = {{"Content-Type", "Application/json"}, {"Authorization", "Bearer " + apiKey_}};
    request.body = body;
    request.idleTimeout = std::chrono::seconds(60);
    request.caFile = caFile_;
    request.bounds = bounds_;
    return net::performHttp(request);
}

RemoteOutcome<openai::ChatResult> RemoteLLM::legacyRequest(const Messages& messages, const Tools& functions) {
    using Result = LLMResult<openai::ChatResult>;
    if (!functions)
        return runAsync(messages, std::nullopt, std::nullopt, false);

    auto config = LLMServer(LLMServer::Kind::openai).configuration(configuration_);
    if (!config) {
        systemLog("LLMServer openai: " + config.error().message);
        return Result(std::unexpected(config.error().kind == ServerConfigError::Kind::missingKey
                                          ? LLMError::apiKeyError
                                          : LLMError::noResponse));
    }
    const std::string baseURL =
        config->scheme + "://" + config->host + ":" + std::to_string(config->port) + "/v1/chat/";
    const net::ReplyBounds bounds = openai::chatReplyBounds(config->bounds);
    OpenAIRequest request(config->token, baseURL, config->caFile, bounds);

    nlohmann::ordered_json body;
    body["model"] = type().modelIdentifier();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        list.push_back(openai::toJson(message));
    body["messages"] = list;
    nlohmann::ordered_json definitions = nlohmann::ordered_json::array();
    for (const auto& tool : *functions)
        definitions.push_back(openai::toJson(tool.function));
    body["functions"] = definitions;
    // Text that is not valid UTF-8 goes out with U+FFFD in its place.
    const std::string encoded = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    auto response = request.post("completions", encoded);
    // Ends the call for transport errors alone. post() doesn't examine the status code, so an
    // error reply is judged by its body below.
    if (!response) {
        openai::OpenAIError error;
        error.kind = openai::OpenAIError::Kind::transport;
        error.transport = openai::chatTransportError(response.error(), bounds);
        return std::unexpected(openai::redactedError(std::move(error)));
    }
    auto fail = [](const std::string& why) {
        printLine("Error parsing JSON: " + why);
        return Result(std::unexpected(LLMError::failure));
    };
    const auto parsed = decode::parseReply(response->body, config->bounds.maxDepth);
    if (!parsed)
        return fail(parsed.error());
    auto chat = openai::chatResultFromJson(*parsed);
    if (!chat)
        return fail(chat.error());
    // The old form: every choice must carry a function call.
    std::vector<openai::FunctionCall> calls;
    // The reader reports through this string, not through a return value, so calls may be used
    // only after the check that it is still empty.
    std::string error;
    decode::StrictReader reply(*parsed, "", error);
    reply.objects("choices", [&](decode::StrictReader& choice) {
        choice.object("message", [&](decode::StrictReader& message) {
            message.object("function_call", [&](decode::StrictReader& call) {
                openai::FunctionCall function;
                call.text("name", function.name);
                call.text("arguments", function.arguments);
                calls.push_back(std::move(function));
            });
        });
    });
    if (!error.empty())
        return fail(error);
    std::string described = "LegacyResult(choices: [";
    for (std::size_t i = 0; i < calls.size(); ++i)
        described += (i ? ", " : "") +
                     std::string("Choice(message: Message(function_call: FunctionCall(arguments: \"") +
                     calls[i].arguments + "\", name: \"" + calls[i].name + "\")))";
    printLine("resultFn: " + described + "])");

    openai::ChatResult rebuilt;
    rebuilt.id = chat->id;
    rebuilt.object = chat->object;
    rebuilt.created = chat->created;
    rebuilt.model = chat->model;
    for (const auto& call : calls) {
        // Just name and arguments were read from the reply, so the id is a fixed text. It is the
        // same for each call and can't tell two of them apart.
        openai::ToolCall toolCall{"old-gpt-api-id", "function", call};
        // Each call gets a choice of its own: two calls give two choices with one tool call each,
        // not one choice with two.
        rebuilt.choices.push_back(
            openai::ChatChoice{0, openai::ChatMessage::assistant(std::nullopt, {toolCall}), std::nullopt});
    }
    // The rebuilt reply goes through the client's decoding like any other reply.
    auto reread = decode::parseReply(
        openai::toJson(rebuilt).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    if (!reread)
        return fail(reread.error());
    auto decoded = openai::chatResultFromJson(*reread);
    if (!decoded)
        return fail(decoded.error());
    return Result(std::move(*decoded));
}

} // namespace kv::llm
