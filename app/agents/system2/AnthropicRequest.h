#pragma once
// One computer-use request through the language service: the conversation and the computer tool of a
// 1024 x 768 display go to the base address of the language-service environment (no path), with
// headers that name the session, the user, the user's own provider key and the machine. The reply
// must be a JSON object; the HTTP status is not looked at, so a back-end error that comes as an
// object reaches the agent as a reply.
//
// sendRequest blocks its (worker) thread. The cloud-function token, the user's key, the user
// token and the device token never reach a log line: the reply dump redacts those members.

#include "agent/Server/AnthropicReply.h"
#include "app/services/server/BackendContext.h"
#include "platform/core/Cancellation.h"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv::app {

class KevoltaServer;

inline constexpr std::string_view anthropicComputerUseModel = "anthropic-computer-use-2024-10-22";
inline constexpr int anthropicDisplayWidth = 1024;
inline constexpr int anthropicDisplayHeight = 768;

using agent::AnthropicRequestError;
using agent::parseAnthropicReply;
using agent::redactedReplyText;

// The computer tool as the request declares it.
nlohmann::json anthropicComputerTool();

// The body's JSON text: goal, model, max_tokens, tools, messages (the conversation thinned for the
// request, see AnthropicConversation.h) and model_api_key (the key, or ""). No screenshot string is
// copied on the way.
std::string anthropicRequestBodyText(const nlohmann::json& conversation, const std::string& modelKey);

// What a request carries besides the conversation.
struct AnthropicRequestIdentity {
    std::string baseURL;
    std::string cloudFunctionToken;
    std::string sessionId;
    std::optional<UserIdentity> user;
    std::string modelKey; // empty: the user stored none
    std::optional<std::string> deviceToken;
};

// The headers, in the order they are set: Content-Type, Authorization, session-id, X-USER-ID,
// x-api-key (only with a key), model, user-token (only when signed in), device-token (only when known).
std::vector<std::pair<std::string, std::string>>
anthropicRequestHeaders(const AnthropicRequestIdentity& identity);

// Where the identity comes from; each empty member takes the program's own.
struct AnthropicRequestSources {
    std::function<std::optional<std::string>()> hardwareUUID; // empty: hardwareUUID() of the machine
};

// Builds and posts one request for the conversation (thinned on the way; the caller's stays whole) and
// the session. The server's
// context gives the base address, token, signed-in user and the user's "anthropic" key.
std::expected<nlohmann::json, AnthropicRequestError>
sendRequest(const KevoltaServer& server, const nlohmann::json& conversation, const std::string& sessionId,
            const platform::CancellationToken& cancellation = {},
            const AnthropicRequestSources& sources = {});

} // namespace kv::app
