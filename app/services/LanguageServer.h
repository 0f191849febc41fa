#pragma once
// The application's client of the language service: a cloud function that takes a chat request naming
// a model and a provider key, forwards it to the model's provider and answers in the OpenAI
// chat-completion format (or, streamed, with the raw reply text). Requests go to the base address of
// the back-end client's languageServiceCFEnv followed by "/language_service_3".
//
//   languageServerChat  one whole reply for a PlannerModel, the provider key chosen by the model's
//                       family; a lost connection is repeated up to three times
//   chatViaCF           one whole reply for a model id and key given by the caller, sent through the
//                       back-end client's cloud-function POST
//   chatStreamViaCF     a streamed reply written into the tab's chat as it arrives, returned whole at
//                       the end; a lost connection is announced in the chat ("rethinking...") and
//                       repeated with a fixed Gemini model, up to three times
//
// Configuration (llm/Configuration.h; nothing of the kind is built in):
//   secret "app.cloudFunctions.token"             bearer token, shared with the back-end client
//   secret "app.languageService.anthropicKey"     the provider keys sent as "model_api_key"
//   secret "app.languageService.googleKey"
//   secret "app.languageService.openaiKey"
//   secret "app.languageService.groqKey"
// A missing token or key is sent as the empty text (the service's refusal then goes through the status
// table); neither ever reaches a log line.
//
// Every operation blocks its caller until the reply has ended and never throws; the signed-in user is
// main-thread state, read through MainActor::run, so the operations refuse the main thread. They take
// a cancellation token that ends the transfer.

#include "app/services/ChatItemStore.h"
#include "app/services/PlannerModel.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/server/LLMError.h"
#include "app/services/server/llmGoal.h"
#include "llm/openai/ChatTypes.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

enum class ProviderKeyFamily { none, anthropic, google, openai, groq };

// Whose key goes with a planner model in languageServerChat.
ProviderKeyFamily providerKeyFamily(PlannerModel model);
// The secret account of a family's key; empty for none.
std::string_view providerKeyAccount(ProviderKeyFamily family);

// The signed-in user's id, absent when nobody is signed in. Reads main-thread state: the client calls
// it on the main thread only.
using SignedInUserID = std::function<std::optional<std::string>()>;

// Where chatStreamViaCF shows the reply: nowhere, as a new "Working monologue" item, or as a new entry of
// the tab's last active monologue (nowhere when there is none).
struct StreamDisplay {
    bool showInChat = false;
    bool intoLastMonologue = false;
};

class LanguageServer {
public:
    // The back-end client gives the configuration, the app version and the cloud-function POST; it
    // must outlive this client.
    LanguageServer(const KevoltaServer& backend, SignedInUserID signedInUser,
                   const platform::Clock& clock = platform::systemClock());

    static constexpr std::string_view path = "language_service_3";
    static constexpr int maxLostConnectionRetries = 3;
    // The model and key of every repetition of a stream after a lost connection.
    static constexpr std::string_view streamRetryModelId = "gemini/gemini-2.0-flash-exp";

    ServerResult<std::string> languageServerChat(llmGoal goal,
                                                 const std::vector<llm::openai::ChatMessage>& messages,
                                                 int retryCount, PlannerModel model,
                                                 const platform::CancellationToken& cancellation = {}) const;

    ServerResult<std::string> chatViaCF(llmGoal goal, const std::string& modelId, const std::string& apiKey,
                                        const std::vector<llm::openai::ChatMessage>& messages) const;

    ServerResult<std::string> chatStreamViaCF(llmGoal goal,
                                              const std::vector<llm::openai::ChatMessage>& messages,
                                              ChatItemStore& actionManager, std::string modelId,
                                              std::string apiKey, int retryCount, StreamDisplay display,
                                              const platform::CancellationToken& cancellation = {}) const;

private:
    struct Attempt;
    struct StreamAttempt;
    Attempt chatOnce(llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages, PlannerModel model,
                     const platform::CancellationToken& cancellation) const;
    class ChatStream;

    std::optional<std::string> serviceURL() const;
    std::string secretOrEmpty(std::string_view account) const;
    std::string userIdOnMain() const;

    const KevoltaServer& backend_;
    SignedInUserID signedInUser_;
    const platform::Clock& clock_;
};

} // namespace kv::app
