/*
 * Checks the chat request body field by field, without a server. Fixed endpoints and a fake key
 * lookup return recognizable values, so a wrong source shows up in the comparison. Field order is
 * tested along with the values, since the body is an ordered JSON object. The remaining tests
 * cover the screenshot decision and the reading of the endpoints.
 */
#include "app/devtools/testing/ModelChatRequest.h"

#include "llm/Configuration.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::ordered_json;
using M = chatCompletionModel;

const ModelChatEndpoints endpoints{"https://hf.example.test/v1/", "placeholder",
                                   "https://parasail.example.test/v1"};

// The last return is a trap: no row expects this key, so a lookup for any other provider makes the
// comparison fail.
std::string userKey(std::string_view provider) {
    if (provider == "openai")
        return "user-openai-key";
    if (provider == "google")
        return "user-google-key";
    return "user-other-key";
}

// Iteration over an ordered_json follows insertion order, so comparing this list checks the order
// of the fields and also that there are no extra ones.
std::vector<std::string> keysOf(const ordered_json& body) {
    std::vector<std::string> keys;
    for (const auto& item : body.items())
        keys.push_back(item.key());
    return keys;
}

TEST(ModelChatRequest, KeysAndBasesPerModel) {
    struct Case {
        M model;
        const char* key;
        const char* base;
    };
    // The rows cover the different sources of a key: the user's for OpenAI and Google models, the
    // configuration's for Hugging Face, and none for the others. Parasail has a base without a
    // key, which shows that the two are chosen independently.
    const Case cases[] = {
        {M::GPT4o, "user-openai-key", ""},
        {M::OpenAICUA, "user-openai-key", ""},
        {M::GroqDeepSeekR1Distilled, "", ""},
        {M::Gemini2FlashExp, "user-google-key", ""},
        {M::Gemini2FlashThinkingExp0121, "user-google-key", ""},
        {M::HuggingFaceUITARs, "placeholder", "https://hf.example.test/v1/"},
        {M::ParasailDeepSeekR1, "", "https://parasail.example.test/v1"},
        {M::BedrockClaudeSonnetv37, "", ""},
    };
    for (const Case& c : cases) {
        ModelChatInput input{.model = c.model, .query = "hi", .userId = "user-7", .appVersion = "1.4.0"};
        const auto body = modelChatBody(input, userKey, endpoints);
        const std::string name(modelId(c.model));
        EXPECT_EQ(body["model"], modelId(c.model)) << name;
        EXPECT_EQ(body["model_api_key"], c.key) << name;
        EXPECT_EQ(body["api_base"], c.base) << name;
        // The body is const, and subscripting a missing key there is undefined, so optional fields
        // are tested with contains.
        EXPECT_EQ(body.contains("specific_model_name"), c.model == M::HuggingFaceUITARs) << name;
        EXPECT_FALSE(body.contains("openai_cua")) << name << ": no screenshot, no size";
    }
}

TEST(ModelChatRequest, TextOnlyBodyInOrder) {
    // User, version and screenshot are left out to bring up the defaults, and the empty query
    // shows that the text part is sent even without text. This model also adds
    // "specific_model_name", which must come last.
    ModelChatInput input{.model = M::HuggingFaceUITARs, .query = "", .stream = true};
    const auto body = modelChatBody(input, userKey, endpoints);
    EXPECT_EQ(keysOf(body),
              (std::vector<std::string>{"goal", "user_id", "app_version", "model", "model_api_key", "stream",
                                        "api_base", "messages", "specific_model_name"}));
    EXPECT_EQ(body["goal"], "testing");
    EXPECT_EQ(body["user_id"], "") << "signed out";
    EXPECT_EQ(body["app_version"], "0") << "no version known";
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["specific_model_name"], "tgi");
    EXPECT_EQ(body["messages"],
              ordered_json::parse(R"([{"role":"user","content":[{"type":"text","text":""}]}])"));
}

TEST(ModelChatRequest, ImagePartPerModel) {
    // The aggregate is filled in the order data, width, height.
    const ModelChatScreenshot shot{"QUJD", 800, 600};
    struct Case {
        M model;
        const char* imagePart;
    };
    // GPT4o and OpenAICUA expect the same data URL form; only the Claude model gets the source
    // object with the bare base64 data.
    const Case cases[] = {
        {M::GPT4o, R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}})"},
        {M::BedrockClaudeSonnetv37,
         R"({"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"QUJD"}})"},
        {M::OpenAICUA, R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,QUJD"}})"},
    };
    for (const Case& c : cases) {
        ModelChatInput input{.model = c.model, .query = "q", .screenshot = shot};
        const auto body = modelChatBody(input, userKey, endpoints);
        const auto& content = body["messages"][0]["content"];
        // An ASSERT and not an EXPECT, because content[1] below must not be read if the image part
        // is absent.
        ASSERT_EQ(content.size(), 2u) << modelId(c.model);
        EXPECT_EQ(content[0], ordered_json::parse(R"({"type":"text","text":"q"})"));
        EXPECT_EQ(content[1], ordered_json::parse(c.imagePart)) << modelId(c.model);
    }
}

TEST(ModelChatRequest, ComputerUseModelCarriesTheScreenshotSize) {
    ModelChatInput input{
        .model = M::OpenAICUA, .query = "q", .screenshot = ModelChatScreenshot{"QUJD", 800, 600}};
    const auto body = modelChatBody(input, userKey, endpoints);
    // Although modelChatBody assigns "messages" again after adding the size, the key stays ahead
    // of "height", "width" and "openai_cua".
    EXPECT_EQ(keysOf(body),
              (std::vector<std::string>{"goal", "user_id", "app_version", "model", "model_api_key", "stream",
                                        "api_base", "messages", "height", "width", "openai_cua"}));
    // The type needs its own check, since the comparison with 600.0 would also hold for an integer
    // 600.
    EXPECT_TRUE(body["height"].is_number_float());
    EXPECT_EQ(body["height"], 600.0);
    EXPECT_EQ(body["width"], 800.0);
    EXPECT_EQ(body["openai_cua"], true);
}

// Both conditions are needed: GPT4o fails with the flag off, and the Groq model fails with the
// flag on because it has no vision support.
TEST(ModelChatRequest, ScreenshotOnlyForModelsThatSee) {
    EXPECT_TRUE(modelChatWantsScreenshot(M::GPT4o, true));
    EXPECT_TRUE(modelChatWantsScreenshot(M::OpenAICUA, true));
    EXPECT_FALSE(modelChatWantsScreenshot(M::GPT4o, false));
    EXPECT_FALSE(modelChatWantsScreenshot(M::GroqDeepSeekR1Distilled, true));
}

TEST(ModelChatRequest, EndpointsComeFromTheConfiguration) {
    // The settings go in the first list and the secret in the second, matching the separate
    // setting and secret calls in modelChatEndpoints.
    const llm::Configuration configured{
        llm::fixedConfigurationSources({{"app.modelChat.huggingFaceBaseURL", "https://hf/v1/"},
                                        {"app.modelChat.parasailBaseURL", "https://p/v1"}},
                                       {{"app.modelChat.huggingFaceKey", "dummy123"}})};
    const auto set = modelChatEndpoints(configured);
    EXPECT_EQ(set.huggingFaceBaseURL, "https://hf/v1/");
    EXPECT_EQ(set.huggingFaceKey, "dummy123");
    EXPECT_EQ(set.parasailBaseURL, "https://p/v1");
    // A configuration without sources gives empty strings and no error, so the request can still
    // be built.
    const auto none = modelChatEndpoints(llm::Configuration{});
    EXPECT_EQ(none.huggingFaceBaseURL, "");
    EXPECT_EQ(none.huggingFaceKey, "");
    EXPECT_EQ(none.parasailBaseURL, "");
}

} // namespace
} // namespace kv::app
