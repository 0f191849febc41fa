#include "app/services/LanguageServer.h"

#include "app/services/Logger.h"
#include "llm/Redaction.h"
#include "llm/decode/ReplyJson.h"
#include "llm/net/HttpClient.h"
#include "llm/net/ReplyBounds.h"
#include "platform/core/MainActor.h"

namespace kv::app {

using llm::net::TransportErrorKind;

struct LanguageServer::Attempt {
    ServerResult<std::string> result;
    // Set when the transfer lost its connection; the description is the result's text then.
    bool lostConnection = false;
};

namespace {

nlohmann::ordered_json encodedMessages(const std::vector<llm::openai::ChatMessage>& messages) {
    nlohmann::ordered_json encoded = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        encoded.push_back(llm::openai::toJson(message));
    return encoded;
}

// The body as JSON bytes; absent when a text in it is not UTF-8.
std::optional<std::string> serialized(const nlohmann::ordered_json& body) {
    try {
        return body.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string describedForLog(const nlohmann::json& value) {
    return llm::redacted(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

ProviderKeyFamily providerKeyFamily(PlannerModel model) {
    switch (model) {
    case PlannerModel::claude35Sonnet:
    case PlannerModel::claude35Sonnet1022:
    case PlannerModel::jsplan:
        return ProviderKeyFamily::anthropic;
    case PlannerModel::gemini25pro:
    case PlannerModel::gemini2flash:
    case PlannerModel::gemini15flash:
    case PlannerModel::gemini15pro:
        return ProviderKeyFamily::google;
    case PlannerModel::gpt4p1:
    case PlannerModel::gpt4p1mini:
    case PlannerModel::gpt4p1nano:
    case PlannerModel::gpt4omini:
    case PlannerModel::gpt4o:
        return ProviderKeyFamily::openai;
    case PlannerModel::groqDeepseek:
        return ProviderKeyFamily::groq;
    default:
        return ProviderKeyFamily::none;
    }
}

std::string_view providerKeyAccount(ProviderKeyFamily family) {
    switch (family) {
    case ProviderKeyFamily::anthropic:
        return "app.languageService.anthropicKey";
    case ProviderKeyFamily::google:
        return "app.languageService.googleKey";
    case ProviderKeyFamily::openai:
        return "app.languageService.openaiKey";
    case ProviderKeyFamily::groq:
        return "app.languageService.groqKey";
    case ProviderKeyFamily::none:
        break;
    }
    return {};
}

LanguageServer::LanguageServer(const KevoltaServer& backend, SignedInUserID signedInUser,
                               const platform::Clock& clock)
    : backend_(backend), signedInUser_(std::move(signedInUser)), clock_(clock) {}

std::optional<std::string> LanguageServer::serviceURL() const {
    auto base = baseAddress(backend_.languageServiceCFEnv(), backend_.context().configuration);
    if (!base) {
        Logger::error(base.error().message);
        Logger::error("Could not get URL from serverURL {}");
        return std::nullopt;
    }
    return *base + "/" + std::string(path);
}

std::string LanguageServer::secretOrEmpty(std::string_view account) const {
    if (account.empty())
        return {};
    if (auto value = backend_.context().configuration.secret(account))
        return *value;
    Logger::error("no secret configured: store \"" + std::string(account) + "\" or set " +
                  llm::environmentName(account) + "; sending the empty text");
    return {};
}

std::string LanguageServer::userIdOnMain() const {
    if (!signedInUser_)
        return {};
    return platform::MainActor::run([this] { return signedInUser_(); }).value_or("");
}

ServerResult<std::string>
LanguageServer::languageServerChat(llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages,
                                   int retryCount, PlannerModel model,
                                   const platform::CancellationToken& cancellation) const {
    platform::MainActor::requireWorkerThread("LanguageServer::languageServerChat");
    for (;;) {
        Attempt attempt = chatOnce(goal, messages, model, cancellation);
        if (!attempt.lostConnection || retryCount > 2)
            return std::move(attempt.result);
        ++retryCount;
        Logger::error("Language server lost network connection. Retry attempt " + std::to_string(retryCount));
    }
}

LanguageServer::Attempt LanguageServer::chatOnce(llmGoal goal,
                                                 const std::vector<llm::openai::ChatMessage>& messages,
                                                 PlannerModel model,
                                                 const platform::CancellationToken& cancellation) const {
    Logger::debug("Language Server chat using model: " + std::string(rawValue(model)));
    const std::optional<std::string> url = serviceURL();
    if (!url)
        return {std::unexpected(LLMError::networkError())};
    nlohmann::ordered_json body;
    body["goal"] = std::string(toString(goal));
    body["user_id"] = userIdOnMain();
    body["app_version"] = backend_.context().appVersion.value_or("0");
    body["model"] = languageServiceModelId(model);
    body["model_api_key"] = secretOrEmpty(providerKeyAccount(providerKeyFamily(model)));
    body["temperature"] = 0.7;
    body["stream"] = false;
    body["messages"] = encodedMessages(messages);
    Logger::warn("model is " + body["model"].get<std::string>());
    const std::optional<std::string> bytes = serialized(body);
    if (!bytes) {
        Logger::error("Failed to encode messages.");
        return {std::unexpected(LLMError::failure())};
    }

    const llm::Configuration& configuration = backend_.context().configuration;
    llm::net::HttpRequest request;
    request.method = "POST";
    request.url = *url;
    request.idleTimeout = std::chrono::seconds(60);
    request.caFile = configuration.setting("app.server.caFile");
    request.bounds = llm::net::replyBounds(configuration);
    request.headers = {{"Authorization", "Bearer " + secretOrEmpty("app.cloudFunctions.token")},
                       {"Content-Type", "application/json"},
                       {"X-User-ID", userIdOnMain()}};
    request.body = *bytes;

    auto transfer = llm::net::performHttp(request, {}, cancellation);
    if (!transfer) {
        const std::string description = llm::redacted(transfer.error().description);
        return {std::unexpected(LLMError::unknownError(description)),
                transfer.error().kind == TransportErrorKind::lostConnection};
    }
    const long status = transfer->status;
    if (status <= 0)
        return {std::unexpected(LLMError::networkError())};
    if (status == 200) {
        auto reply = llm::decode::parseReply(transfer->body, request.bounds.maxDepth);
        auto decoded =
            reply ? llm::openai::chatResultFromJson(*reply)
                  : std::expected<llm::openai::ChatResult, std::string>(std::unexpected(reply.error()));
        if (!decoded) {
            Logger::error("Error decoding JSON: " + llm::redacted(decoded.error()));
            return {std::unexpected(LLMError::noResponse())};
        }
        if (decoded->choices.empty() || !decoded->choices.front().message.text)
            return {std::unexpected(LLMError::noResponse())};
        std::string text = *decoded->choices.front().message.text;
        Logger::debug("chat response content: " + text);
        return {std::move(text)};
    }
    if (status == 429) {
        Logger::error("Exceeded token limit.");
        return {std::unexpected(LLMError::tokenLimit())};
    }
    const std::string code = std::to_string(status);
    Logger::error((status == 400 ? "Error statusCode: " : "Unknown error statusCode: ") + code);
    auto errorBody = llm::decode::parseReply(transfer->body, request.bounds.maxDepth);
    if (!errorBody)
        return {std::unexpected(LLMError::unknownError(errorBody.error()))};
    if (errorBody->is_object()) {
        Logger::error("Error response: " + describedForLog(*errorBody));
        if (status == 400) {
            auto error = errorBody->find("error");
            if (error != errorBody->end() && error->is_string())
                return {std::unexpected(LLMError::badRequestError(error->get<std::string>()))};
        }
    }
    return {std::unexpected(LLMError::unknownError("HTTP Status: " + code))};
}

ServerResult<std::string>
LanguageServer::chatViaCF(llmGoal goal, const std::string& modelId, const std::string& apiKey,
                          const std::vector<llm::openai::ChatMessage>& messages) const {
    platform::MainActor::requireWorkerThread("LanguageServer::chatViaCF");
    nlohmann::ordered_json encoded = encodedMessages(messages);
    if (!serialized(encoded)) {
        Logger::error("Error in serializating json messages from openai format");
        return std::unexpected(LLMError::modelNotReady());
    }
    nlohmann::ordered_json body;
    body["goal"] = std::string(toString(goal));
    body["user_id"] = userIdOnMain();
    body["app_version"] = backend_.context().appVersion.value_or("0");
    body["model"] = modelId;
    body["model_api_key"] = apiKey;
    body["temperature"] = 0;
    body["stream"] = false;
    body["messages"] = std::move(encoded);
    auto reply = backend_.getChatResponseAsJson(backend_.languageServiceCFEnv(), path, std::move(body));
    if (!reply) {
        Logger::error("Error: " + llm::redacted(reply.error().description()));
        return std::unexpected(reply.error());
    }
    const nlohmann::json& object = *reply;
    auto choices = object.find("choices");
    if (choices != object.end() && choices->is_array() && !choices->empty() && choices->front().is_object()) {
        const nlohmann::json& first = choices->front();
        auto message = first.find("message");
        if (message != first.end() && message->is_object()) {
            auto content = message->find("content");
            if (content != message->end() && content->is_string())
                return content->get<std::string>();
        }
    }
    Logger::error("unable to extract message");
    Logger::debug(describedForLog(object));
    return std::unexpected(LLMError::noResponse());
}

} // namespace kv::app
