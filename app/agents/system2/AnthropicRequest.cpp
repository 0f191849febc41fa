#include "app/agents/system2/AnthropicRequest.h"

#include "agent/Server/AnthropicConversation.h"
#include "app/agents/system2/AnthropicHardwareUUID.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "llm/Redaction.h"
#include "llm/net/HttpClient.h"

namespace kv::app {

nlohmann::json anthropicComputerTool() {
    return {{"type", "computer_20241022"},
            {"name", "computer"},
            {"display_width_px", anthropicDisplayWidth},
            {"display_height_px", anthropicDisplayHeight},
            {"display_number", 1}};
}

std::string anthropicRequestBodyText(const nlohmann::json& conversation, const std::string& modelKey) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["goal"] = "anthropic_computer_use";
    body["model"] = anthropicComputerUseModel;
    body["max_tokens"] = 1024;
    body["tools"] = nlohmann::ordered_json::array({nlohmann::ordered_json(anthropicComputerTool())});
    body["model_api_key"] = modelKey;
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.pop_back(); // the closing brace; the conversation goes last
    text += ",\"messages\":";
    agent::writeThinnedForRequest(conversation, text);
    text += '}';
    return text;
}

std::vector<std::pair<std::string, std::string>>
anthropicRequestHeaders(const AnthropicRequestIdentity& identity) {
    std::vector<std::pair<std::string, std::string>> headers;
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("Authorization", "Bearer " + identity.cloudFunctionToken);
    headers.emplace_back("session-id", identity.sessionId);
    headers.emplace_back("X-USER-ID", identity.user ? identity.user->id : std::string());
    if (!identity.modelKey.empty())
        headers.emplace_back("x-api-key", identity.modelKey);
    headers.emplace_back("model", std::string(anthropicComputerUseModel));
    if (identity.user)
        headers.emplace_back("user-token", identity.user->id);
    if (identity.deviceToken)
        headers.emplace_back("device-token", *identity.deviceToken);
    return headers;
}

std::expected<nlohmann::json, AnthropicRequestError>
sendRequest(const KevoltaServer& server, const nlohmann::json& conversation, const std::string& sessionId,
            const platform::CancellationToken& cancellation, const AnthropicRequestSources& sources) {
    using Kind = AnthropicRequestError::Kind;
    const BackendContext& context = server.context();
    auto base = baseAddress(server.languageServiceCFEnv(), context.configuration);
    if (!base)
        return std::unexpected(AnthropicRequestError{Kind::missingConfiguration, base.error().message});
    auto token = context.configuration.secret("app.cloudFunctions.token");
    if (!token)
        return std::unexpected(
            AnthropicRequestError{Kind::missingConfiguration,
                                  "no token configured: store the secret \"app.cloudFunctions.token\""});

    AnthropicRequestIdentity identity;
    identity.baseURL = *base;
    identity.cloudFunctionToken = *token;
    identity.sessionId = sessionId;
    identity.modelKey = context.modelKey ? context.modelKey("anthropic").value_or("") : "";
    identity.user = context.signedInUser ? context.signedInUser() : std::nullopt;
    identity.deviceToken = sources.hardwareUUID ? sources.hardwareUUID() : hardwareUUID();
    if (!identity.modelKey.empty())
        llm::registerSecretForRedaction(identity.modelKey);

    llm::net::HttpRequest request;
    request.method = "POST";
    request.url = identity.baseURL;
    request.idleTimeout = std::chrono::seconds(60);
    request.caFile = context.configuration.setting("app.server.caFile");
    request.headers = anthropicRequestHeaders(identity);
    request.body = anthropicRequestBodyText(conversation, identity.modelKey);

    if (cancellation.isCancelled())
        return std::unexpected(AnthropicRequestError{Kind::cancelled, "cancelled"});
    auto transfer = llm::net::performHttp(request, {}, cancellation);
    if (!transfer) {
        const Kind kind = transfer.error().kind == llm::net::TransportErrorKind::cancelled ? Kind::cancelled
                                                                                           : Kind::transport;
        return std::unexpected(AnthropicRequestError{kind, llm::redacted(transfer.error().description)});
    }
    auto reply = parseAnthropicReply(transfer->body);
    if (!reply)
        return reply;
    Logger::debug("Response JSON: " + redactedReplyText(*reply));
    return reply;
}

} // namespace kv::app
