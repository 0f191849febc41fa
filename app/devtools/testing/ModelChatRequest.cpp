/*
 * Builds the JSON body of a model chat request from the input, the user's keys and the configured
 * endpoints. modelChatBody writes the common fields first and then adds what the model or a
 * screenshot calls for. The helpers map a model to its key, base address and image format, and a
 * model they do not list gets an empty string. The body is an ordered_json, so fields go out in
 * the order they are first assigned.
 */
#include "app/devtools/testing/ModelChatRequest.h"

#include "llm/Configuration.h"

namespace kv::app {
namespace {

using nlohmann::ordered_json;
using M = chatCompletionModel;

std::string apiKey(const ModelChatInput& input, const ModelKeyLookup& userKey,
                   const ModelChatEndpoints& endpoints) {
    // This model's key comes from the configuration, so it is settled before any provider lookup.
    // For the rest, a missing provider or an empty lookup function gives "".
    if (input.model == M::HuggingFaceUITARs)
        return endpoints.huggingFaceKey;
    auto provider = modelChatKeyProvider(input.model);
    return provider && userKey ? userKey(*provider) : std::string();
}

std::string apiBase(chatCompletionModel model, const ModelChatEndpoints& endpoints) {
    switch (model) {
    case M::HuggingFaceUITARs:
        return endpoints.huggingFaceBaseURL;
    case M::ParasailDeepSeekR1:
        return endpoints.parasailBaseURL;
    default:
        return "";
    }
}

ordered_json imagePart(chatCompletionModel model, const std::string& jpegBase64) {
    // The format follows the model's id and not the enum, so a further model whose id contains
    // "claude" in lower case gets the Anthropic form without a change here.
    if (modelId(model).find("claude") != std::string_view::npos)
        return {{"type", "image"},
                {"source", {{"type", "base64"}, {"media_type", "image/jpeg"}, {"data", jpegBase64}}}};
    return {{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + jpegBase64}}}};
}

} // namespace

ModelChatEndpoints modelChatEndpoints(const llm::Configuration& configuration) {
    // The values are matched to the fields by position. All three are strings, so a swapped pair
    // would still compile.
    return {configuration.setting("app.modelChat.huggingFaceBaseURL").value_or(""),
            configuration.secret("app.modelChat.huggingFaceKey").value_or(""),
            configuration.setting("app.modelChat.parasailBaseURL").value_or("")};
}

bool modelChatWantsScreenshot(chatCompletionModel model, bool includeImage) {
    // Any support level other than no counts as being able to see.
    return includeImage && support(model, LLMFeatureSupport::vision) != supportType::no;
}

std::optional<std::string_view> modelChatKeyProvider(chatCompletionModel model) {
    switch (model) {
    case M::GPT4o:
    case M::OpenAICUA:
        return "openai";
    case M::Gemini2FlashExp:
    case M::Gemini2FlashThinkingExp0121:
        return "google";
    default:
        return std::nullopt;
    }
}

ordered_json modelChatBody(const ModelChatInput& input, const ModelKeyLookup& userKey,
                           const ModelChatEndpoints& endpoints) {
    // An explicit array, so that a lone text part is still sent as a list.
    ordered_json content = ordered_json::array();
    content.push_back({{"type", "text"}, {"text", input.query}});
    ordered_json body = ordered_json::object();
    body["goal"] = "testing";
    body["user_id"] = input.userId.value_or("");
    body["app_version"] = input.appVersion.value_or("0");
    body["model"] = modelId(input.model);
    body["model_api_key"] = apiKey(input, userKey, endpoints);
    body["stream"] = input.stream;
    body["api_base"] = apiBase(input.model, endpoints);
    body["messages"] = ordered_json::array({{{"role", "user"}, {"content", content}}});
    if (input.screenshot) {
        if (input.model == M::OpenAICUA) {
            // Both values are doubles and are sent as such, 600.0 and not 600.
            body["height"] = input.screenshot->height;
            body["width"] = input.screenshot->width;
            body["openai_cua"] = true;
        }
        content.push_back(imagePart(input.model, input.screenshot->jpegBase64));
        // The messages above hold a copy of content, so the new image part reaches the body only
        // by assigning them again. The key keeps its earlier place, ahead of "height" and "width".
        body["messages"] = ordered_json::array({{{"role", "user"}, {"content", content}}});
    }
    if (input.model == M::HuggingFaceUITARs)
        body["specific_model_name"] = "tgi";
    return body;
}

} // namespace kv::app
