#pragma once
// The model chat's request to the language service ("language_service_3"): one user message with the
// query as a text part and, when a screenshot goes along, the JPEG as an image part (the Anthropic
// form for a Claude model, a data URL otherwise).
//
// No provider key is built in. "model_api_key" is the user's own key for the model's provider
// ("openai" for the OpenAI models, "google" for Gemini), "" for the others; the Hugging Face endpoint
// and the Parasail base, and the Hugging Face endpoint's placeholder key, come from the configuration:
//   setting "app.modelChat.huggingFaceBaseURL"
//   secret  "app.modelChat.huggingFaceKey"
//   setting "app.modelChat.parasailBaseURL"
// An entry that is not configured is sent as "".

#include "app/devtools/testing/TestingViewState.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kv::llm {
class Configuration;
}

namespace kv::app {

inline constexpr std::string_view modelChatPath = "language_service_3";

struct ModelChatEndpoints {
    std::string huggingFaceBaseURL;
    std::string huggingFaceKey;
    std::string parasailBaseURL;
};
ModelChatEndpoints modelChatEndpoints(const llm::Configuration& configuration);

struct ModelChatScreenshot {
    std::string jpegBase64;
    double width = 0;
    double height = 0;
};

struct ModelChatInput {
    chatCompletionModel model = chatCompletionModel::GroqDeepSeekR1Distilled;
    std::string query;
    bool stream = false;
    std::optional<std::string> userId;     // none: nobody is signed in
    std::optional<std::string> appVersion; // none: "0"
    std::optional<ModelChatScreenshot> screenshot;
};

// Whether a screenshot goes along: the flag is on and the model can see.
bool modelChatWantsScreenshot(chatCompletionModel model, bool includeImage);

// The provider whose user key goes with the model ("openai", "google"); none for the others.
std::optional<std::string_view> modelChatKeyProvider(chatCompletionModel model);

using ModelKeyLookup = std::function<std::string(std::string_view provider)>;

nlohmann::ordered_json modelChatBody(const ModelChatInput& input, const ModelKeyLookup& userKey,
                                     const ModelChatEndpoints& endpoints);

} // namespace kv::app
