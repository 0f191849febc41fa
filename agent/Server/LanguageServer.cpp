/*
 * Sends a chat to the language service on behalf of one of several models and returns the reply
 * text. A table maps the model to its name, the id sent to the service and the provider whose key
 * goes along. chat collects address, token and key, builds the body once and hands it to send,
 * which turns one HTTP exchange into a result plus a flag for a lost connection. Just that flag
 * lets chat try again; a reply with any status is final.
 */
#include "agent/Server/LanguageServer.h"

#include "agent/Server/ServerLog.h"
#include "agent/Server/ServerRequest.h"
#include "llm/Configuration.h"
#include "llm/decode/ReplyJson.h"

namespace kv::agent {

using llm::LLMError;
using M = LanguageServerModel;

namespace {

// One row of the model table. ProviderKey::none marks a model that is sent without a provider key.
struct ModelEntry {
    const char* name;
    const char* id; // nullptr: the name
    ProviderKey key;
};

// The enumerator's value is the row index, so the rows must stand in the order of
// LanguageServerModel. Inserting or moving a row without the same change in the enum would give
// other models the wrong id and key.
const ModelEntry& entry(LanguageServerModel model) {
    static const ModelEntry table[] = {
        {"claude-3-5-sonnet", "anthropic/claude-3-5-sonnet-20241022", ProviderKey::anthropic},
        {"claude-3-5-sonnet-20241022", "anthropic/claude-3-5-sonnet-20241022", ProviderKey::anthropic},
        {"bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0", nullptr, ProviderKey::none},
        {"vertex-gemini-2.5-flash", nullptr, ProviderKey::none},
        {"gemini-2.5-pro-exp-03-25", "gemini/gemini-2.5-pro-exp-03-25", ProviderKey::google},
        {"gemini-2.0-flash", "gemini/gemini-2.0-flash", ProviderKey::google},
        {"gemini-1.5-flash", "gemini/gemini-1.5-flash", ProviderKey::google},
        {"gemini-1.5-pro", "gemini/gemini-1.5-pro", ProviderKey::google},
        {"gpt-4.1", nullptr, ProviderKey::openai},
        {"gpt-4.1-mini", nullptr, ProviderKey::openai},
        {"gpt-4.1-nano", nullptr, ProviderKey::openai},
        {"gpt-4o-mini", nullptr, ProviderKey::openai},
        {"gpt-4o", nullptr, ProviderKey::openai},
        {"deepseek-r1-distill-llama-70b", "groq/deepseek-r1-distill-llama-70b", ProviderKey::groq},
        {"parasail-deepseek-r1", nullptr, ProviderKey::none},
        {"parasail-qwen25-vl-72b-instruct", nullptr, ProviderKey::none},
        {"vertex-claude-3-5-sonnet-v2", nullptr, ProviderKey::none},
        {"vertex-claude-3-5-sonnet", nullptr, ProviderKey::none},
        {"vertex-gemini-2.0-flash", nullptr, ProviderKey::none},
        {"vertex-gemini-2.0-flash-lite", nullptr, ProviderKey::none},
        {"jsplan", "claude-3-5-sonnet", ProviderKey::anthropic},
    };
    return table[static_cast<std::size_t>(model)];
}

void debugLine(const std::string& line) {
    serverLog(ServerLogKind::debugLog, line);
}

// Logs the error body when it is a JSON object; false when it is not JSON at all.
bool logErrorBody(const std::string& body, std::size_t maxDepth) {
    // A body that parses to something other than an object, such as a bare string, gives true but
    // is not logged.
    const auto parsed = llm::decode::parseReply(body, maxDepth);
    if (!parsed)
        return false;
    if (parsed->is_object())
        debugLine("Error response: " +
                  parsed->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return true;
}

// lostConnection keeps the cause of a failed transfer, which the result alone can't show: a lost
// connection and any other transfer error both carry LLMError::failure.
struct Attempt {
    llm::LLMResult<std::string> result;
    bool lostConnection = false;
};

// Makes exactly one exchange and never repeats. Leaving lostConnection out of a returned Attempt
// keeps it false, which tells chat to stop.
Attempt send(const llm::net::HttpRequest& request, const platform::CancellationToken& cancellation) {
    const std::size_t maxDepth = request.bounds.maxDepth;
    auto response = llm::net::performHttp(request, {}, cancellation);
    if (!response)
        return {std::unexpected(LLMError::failure), isLostConnection(response.error())};
    const long status = response->status;
    if (status == 0)
        return {std::unexpected(LLMError::networkError)};
    if (status == 429) {
        debugLine("Exceeded token limit.");
        return {std::unexpected(LLMError::tokenLimit)};
    }
    if (status == 200) {
        const auto reply = llm::decode::parseReply(response->body, maxDepth);
        // A parse error and a reply of the wrong shape are merged into one expected value, so both
        // are logged and end as noResponse in the same place.
        auto decoded =
            !reply ? std::expected<llm::openai::ChatResult, std::string>(std::unexpected(reply.error()))
                   : llm::openai::chatResultFromJson(*reply);
        if (!decoded) {
            debugLine("Error decoding JSON: " + decoded.error());
            return {std::unexpected(LLMError::noResponse)};
        }
        // Just a missing text is refused here. A text that is present but empty is returned as a
        // successful result.
        if (decoded->choices.empty() || !decoded->choices.front().message.text)
            return {std::unexpected(LLMError::noResponse)};
        const std::string text = *decoded->choices.front().message.text;
        serverLog(ServerLogKind::debug, "chat response content: " + text);
        return {text};
    }
    // Status 400 differs from the other error statuses in the log line alone; the result is
    // failure for both.
    debugLine((status == 400 ? "Error statusCode: " : "Unknown error statusCode: ") + std::to_string(status));
    // An error body that is not JSON ends the call as a failure, without a repetition.
    logErrorBody(response->body, maxDepth);
    return {std::unexpected(LLMError::failure)};
}

} // namespace

std::string modelName(LanguageServerModel model) {
    return entry(model).name;
}

// The id the service gets, which can differ from the name: "gemini-2.0-flash" becomes
// "gemini/gemini-2.0-flash", while "gpt-4o" has no id of its own and is sent as it is.
std::string providerModelId(LanguageServerModel model) {
    const ModelEntry& e = entry(model);
    return e.id ? e.id : e.name;
}

ProviderKey providerKey(LanguageServerModel model) {
    return entry(model).key;
}

// Gives the name under which the key is stored, not the key. An empty name means the model needs
// none, and chat then skips the lookup. A new provider needs a case here, or its models would be
// treated as needing no key.
std::string providerKeyAccount(ProviderKey key) {
    switch (key) {
    case ProviderKey::none:
        return {};
    case ProviderKey::anthropic:
        return "agent.languageService.anthropicKey";
    case ProviderKey::google:
        return "agent.languageService.googleKey";
    case ProviderKey::openai:
        return "agent.languageService.openaiKey";
    case ProviderKey::groq:
        return "agent.languageService.groqKey";
    }
    return {};
}

LanguageServer::LanguageServer(ServerContext context, CloudFunctionsEnvironment languageServiceCFEnv)
    : context_(std::move(context)), languageServiceCFEnv_(languageServiceCFEnv) {}

// Address and token are required and end the call when missing, whereas a missing provider key is
// logged and the request still goes out. The result is that of the last attempt, so a connection
// lost for good is reported as failure.
llm::LLMResult<std::string> LanguageServer::chat(llmGoal goal,
                                                 const std::vector<llm::openai::ChatMessage>& messages,
                                                 int retryCount, LanguageServerModel model,
                                                 const platform::CancellationToken& cancellation) const {
    serverLog(ServerLogKind::debug, "Language Server chat using model: " + modelName(model));
    // A missing address is reported as networkError here, while KevoltaServer::chatCompletion uses
    // modelNotReady for the same case.
    auto base = baseAddress(languageServiceCFEnv_, context_.configuration);
    if (!base) {
        serverLog(ServerLogKind::critical, "LanguageServer chat: " + base.error().message);
        debugLine("Could not get URL from serverURL {}");
        return std::unexpected(LLMError::networkError);
    }
    const std::string tokenAccount = "agent.languageService.token";
    auto token = context_.configuration.secret(tokenAccount);
    if (!token) {
        // The log line names the secret and its environment variable, so the reader knows what to
        // set; no secret value is written.
        serverLog(ServerLogKind::critical, "LanguageServer chat: no token configured: store the secret \"" +
                                               tokenAccount + "\" or set " +
                                               llm::environmentName(tokenAccount));
        return std::unexpected(LLMError::apiKeyError);
    }
    std::string apiKey;
    // The account lives just for this if statement, and an empty one leaves apiKey empty without a
    // log line.
    if (const std::string account = providerKeyAccount(providerKey(model)); !account.empty()) {
        if (auto key = context_.configuration.secret(account))
            apiKey = *key;
        else
            serverLog(ServerLogKind::critical,
                      "LanguageServer chat: no provider key configured: store the secret \"" + account +
                          "\" or set " + llm::environmentName(account) + "; sending an empty key");
    }
    nlohmann::ordered_json encoded = nlohmann::ordered_json::array();
    for (const auto& message : messages)
        encoded.push_back(llm::openai::toJson(message));

    nlohmann::ordered_json body;
    body["goal"] = toString(goal);
    // Without a signed-in user the member is still sent, as an empty string.
    body["user_id"] = signedInUserId(context_.signedInUser).value_or("");
    body["app_version"] = context_.bundleShortVersion.value_or("0");
    body["model"] = providerModelId(model);
    body["model_api_key"] = apiKey;
    body["temperature"] = 0.7;
    body["stream"] = false;
    body["messages"] = std::move(encoded);
    std::string serialized;
    try {
        // Throws when a message holds invalid UTF-8. This comes before any sending, so nothing has
        // left the machine when failure is returned.
        serialized = body.dump();
    } catch (const nlohmann::json::exception&) {
        debugLine("Failed to encode messages.");
        return std::unexpected(LLMError::failure);
    }
    const llm::net::HttpRequest request =
        jsonPost(*base + "/language_service_3", *token, std::move(serialized), context_, MissingUser::empty);

    // retryCount is the number of attempts already used up, not the number allowed. A caller that
    // passes maxRetries gets one send and no repetition; one that passes maxRetries - 1 gets at
    // most two sends.
    for (int attempt = retryCount;; ++attempt) {
        Attempt outcome = send(request, cancellation);
        // Cancellation is checked after the send, so a connection that broke while the caller was
        // cancelling doesn't start another attempt. The first attempt is made in any case, with
        // the token passed on to the transfer.
        if (!outcome.lostConnection || attempt >= maxRetries || cancellation.isCancelled())
            return outcome.result;
        debugLine("Language server lost network connection. Retry attempt " + std::to_string(attempt + 1));
    }
}

} // namespace kv::agent
