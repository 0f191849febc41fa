#include "llm/RemoteLLM.h"
#include "llm/LLM.h"
#include "llm/Log.h"
#include "llm/RemoteEmbedding.h"
#include "llm/testing/StubConfig.h"

#include "platform/core/Base64.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace kv::llm {
namespace {

using C = LanguageModel::Case;
using nlohmann::json;
using openai::ChatMessage;

json scenarioFile(const std::string& name) {
    std::ifstream in(kv::test::sourceDir() / "tests/stub_backend/scenarios/llm" / name);
    return json::parse(in);
}

json rateLimit() {
    return {{"status", 429},
            {"json",
             {{"error",
               {{"message", "Rate limit reached"},
                {"type", "tokens"},
                {"param", nullptr},
                {"code", "rate_limit_exceeded"}}}}}};
}

json okReply(const std::string& content) {
    return {{"status", 200},
            {"json",
             {{"id", "c1"},
              {"object", "chat.completion"},
              {"created", 1},
              {"model", "m"},
              {"choices",
               {{{"index", 0},
                 {"message", {{"role", "assistant"}, {"content", content}}},
                 {"finish_reason", "stop"}}}},
              {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 2}, {"total_tokens", 3}}}}}};
}

std::string platform_base64(const std::string& bytes) {
    return platform::base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

json route(const std::string& path, json replies) {
    return {{"method", "POST"}, {"path", path}, {"replies", std::move(replies)}};
}

class RemoteLLMTest : public ::testing::Test {
protected:
    kv::test::StubServer stub;
    const Configuration config = testing::stubConfiguration(stub.port());
    ScopedLogCapture log;
};

TEST_F(RemoteLLMTest, PlainChatSendsExactBodyAndHeaders) {
    stub.setScenario(scenarioFile("chat-completion.json"));
    RemoteLLM remote(C::llama3_70b_fast, config);
    auto outcome = remote.runAsync({ChatMessage::system("be brief"), ChatMessage::user("hi")});
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->choices.at(0).message.text, "Hello from the stub");
    const json requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/openai/v1/chat/completions");
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer gsk-test-groq-0123456789");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[0]["json"], json::parse(R"({"messages":[{"role":"system","content":"be brief"},
        {"role":"user","content":"hi"}],"model":"llama3-70b-8192"})"));
}

TEST_F(RemoteLLMTest, AutoModeWalksTheFallbackSequenceOnRateLimits) {
    stub.setScenario(scenarioFile("chat-rate-limited.json"));
    RemoteLLM remote(C::autoModel, config);
    EXPECT_EQ(remote.type().value(), C::llama3_70b_fast);
    auto outcome = remote.runAsync({ChatMessage::user("hi")});
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), LLMError::tokenLimit);
    const json requests = stub.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["json"]["model"], "llama3-70b-8192");
    EXPECT_EQ(requests[1]["json"]["model"], "llama3-8b-8192");
    EXPECT_EQ(requests[2]["json"]["model"], "llama3-70b");
    EXPECT_EQ(requests[2]["path"], "/api/v1/chat/completions");
    EXPECT_EQ(remote.type().value(), C::llama3_70b_fast);
    EXPECT_EQ(remote.fallbackIndex(), 0);
    EXPECT_TRUE(log.contains("Exhausted all models"));
}

TEST_F(RemoteLLMTest, RateLimitOnANamedModelIsTokenLimitAtOnce) {
    stub.setScenario(scenarioFile("chat-rate-limited.json"));
    RemoteLLM remote(C::llama3_70b_fast, config);
    auto outcome = remote.runAsync({ChatMessage::user("hi")});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), LLMError::tokenLimit);
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(RemoteLLMTest, RateLimitCodeWithAnotherTypeIsPassedOn) {
    json other = rateLimit();
    other["json"]["error"]["type"] = "requests";
    stub.setScenario({{"routes", {route("/openai/v1/chat/completions", {other})}}});
    RemoteLLM remote(C::autoModel, config);
    auto outcome = remote.runAsync({ChatMessage::user("hi")});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().api.type, "requests");
    EXPECT_EQ(stub.requests().size(), 1u);
    EXPECT_TRUE(log.contains("type:requests"));
}

TEST_F(RemoteLLMTest, InjectionTestSkipsToTheExemptModel) {
    stub.setScenario({{"routes", {route("/api/v1/chat/completions", {okReply("lepton answers")})}}});
    RemoteLLM remote(C::gpt4o, config);
    auto outcome = remote.runAsync({ChatMessage::user("hi")}, std::nullopt, std::nullopt, true);
    ASSERT_TRUE(outcome && *outcome);
    const json requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["model"], "llama3-70b");
    EXPECT_EQ(remote.type().value(), C::llama3_70b_fast);
    EXPECT_TRUE(log.contains("performing injectionTest, current type: gpt4o"));
    EXPECT_TRUE(log.contains("performing injectionTest, current type: llama3_8b_fast"));
}

TEST_F(RemoteLLMTest, LostConnectionsAreRepeatedThreeTimes) {
    struct Case {
        int drops;
        bool succeeds;
        std::size_t requests;
    };
    for (const Case c : {Case{3, true, 4}, Case{4, false, 4}}) {
        json replies = json::array();
        for (int i = 0; i < c.drops; ++i)
            replies.push_back({{"drop", "before_headers"}});
        replies.push_back(okReply("back"));
        stub.setScenario({{"routes", {route("/openai/v1/chat/completions", replies)}}});
        stub.reset();
        RemoteLLM remote(C::llama3_70b_fast, config);
        auto outcome = remote.runAsync({ChatMessage::user("hi")});
        EXPECT_EQ(outcome.has_value(), c.succeeds) << c.drops;
        if (!outcome)
            EXPECT_TRUE(outcome.error().isLostConnection());
        EXPECT_EQ(stub.requests().size(), c.requests) << c.drops;
        EXPECT_EQ(remote.lostNetworkRetryCounter(), c.succeeds ? 0 : 3);
    }
}

TEST_F(RemoteLLMTest, StreamDeliversPiecesAcrossSplitCharactersAndLines) {
    stub.setScenario(scenarioFile("chat-stream.json"));
    RemoteLLM remote(C::llama3_70b_fast, config);
    std::vector<std::string> pieces;
    std::promise<LLMResult<std::string>> done;
    remote.runStream(
        {ChatMessage::user("hi")}, [&](const std::string& piece) { pieces.push_back(piece); },
        [&](LLMResult<std::string> result) { done.set_value(std::move(result)); });
    auto result = done.get_future().get();
    remote.waitForWorkers();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "caf\xC3\xA9 ok");
    EXPECT_EQ(pieces, (std::vector<std::string>{"", "caf\xC3\xA9 ", "ok"}));
    EXPECT_EQ(stub.requests()[0]["json"]["stream"], true);
}

TEST_F(RemoteLLMTest, StreamErrorValueThenNormalEndIsFailure) {
    const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n\n"
                             "data: {\"error\":{\"message\":\"boom\",\"type\":\"server\",\"code\":null}}\n\n"
                             "data: [DONE]\n\n";
    stub.setScenario(
        {{"routes",
          {route(
              "/openai/v1/chat/completions",
              {{{"status", 200}, {"headers", {{"Content-Type", "text/event-stream"}}}, {"body", body}}})}}});
    RemoteLLM remote(C::llama3_70b_fast, config);
    std::promise<LLMResult<std::string>> done;
    remote.runStream({ChatMessage::user("hi")}, {},
                     [&](LLMResult<std::string> r) { done.set_value(std::move(r)); });
    auto result = done.get_future().get();
    remote.waitForWorkers();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), LLMError::failure);
}

TEST_F(RemoteLLMTest, StreamWithAnInvalidByteKeepsTheRestOfTheReply) {
    const std::string body = "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF"
                             "b\"}}]}\n\n"
                             "data: {\"choices\":[{\"delta\":{\"content\":\"c\"}}]}\n\ndata: [DONE]\n\n";
    stub.setScenario(
        {{"routes",
          {route("/openai/v1/chat/completions",
                 {{{"status", 200}, {"chunks", {{{"data_base64", platform_base64(body)}}}}}})}}});
    RemoteLLM remote(C::llama3_70b_fast, config);
    std::promise<LLMResult<std::string>> done;
    remote.runStream({ChatMessage::user("hi")}, {},
                     [&](LLMResult<std::string> r) { done.set_value(std::move(r)); });
    auto result = done.get_future().get();
    remote.waitForWorkers();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "a\xEF\xBF\xBD"
                       "bc");
}

TEST_F(RemoteLLMTest, LegacyFunctionCallIsRebuiltAsToolCalls) {
    stub.setScenario(scenarioFile("legacy-function-call.json"));
    RemoteLLM remote(C::gpt35Turbo0125, config);
    std::vector<openai::Tool> tools = {{{"click", "Clicks", json{{"type", "object"}}}}};
    auto outcome = remote.legacyRequest({ChatMessage::user("press OK")}, tools);
    ASSERT_TRUE(outcome && *outcome);
    const auto& reply = **outcome;
    ASSERT_EQ(reply.choices.size(), 2u);
    for (const auto& choice : reply.choices) {
        EXPECT_EQ(choice.index, 0);
        ASSERT_EQ(choice.message.toolCalls.size(), 1u);
        EXPECT_EQ(choice.message.toolCalls[0].id, "old-gpt-api-id");
    }
    EXPECT_EQ(reply.choices[1].message.toolCalls[0].function.name, "type");
    const json request = stub.requests().at(0);
    EXPECT_EQ(request["headers"]["content-type"], "Application/json");
    EXPECT_EQ(request["json"],
              json::parse(R"({"model":"gpt-3.5-turbo-0125","messages":[{"role":"user","content":"press OK"}],
        "functions":[{"name":"click","description":"Clicks","parameters":{"type":"object"}}]})"));
}

TEST_F(RemoteLLMTest, LegacyReplyWithoutFunctionCallFails) {
    stub.setScenario({{"routes", {route("/v1/chat/completions", {okReply("plain text")})}}});
    RemoteLLM remote(C::gpt35Turbo0125, config);
    auto outcome = remote.legacyRequest({ChatMessage::user("x")}, std::vector<openai::Tool>{{{"f", {}, {}}}});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), LLMError::failure);
    EXPECT_TRUE(log.contains("Error parsing JSON: "));
}

TEST_F(RemoteLLMTest, RemoteEmbeddingRequestAndRateLimit) {
    stub.setScenario(scenarioFile("embeddings.json"));
    LLM facade(C::text_embedding_3_small, LanguageModelMode::remoteEmbeddings, config);
    auto vector = facade.embedding("hello");
    ASSERT_TRUE(vector);
    EXPECT_EQ(*vector, (std::vector<float>{0.25f, -0.5f, 1.0f}));
    EXPECT_EQ(facade.lastTokenUsage(), (TokenUsage{3, 0, 3}));
    EXPECT_EQ(stub.requests()[0]["json"],
              json::parse(R"({"input":"hello","model":"text-embedding-3-small"})"));

    stub.setScenario({{"routes", {route("/v1/embeddings", {rateLimit()})}}});
    RemoteEmbedding remote(config);
    remote.setUp(C::text_embedding_3_small);
    auto limited = remote.runAsync("x");
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->error(), LLMError::tokenLimit);
}

TEST_F(RemoteLLMTest, HostedEmbeddingPassesTheClientErrorOn) {
    struct Case {
        const char* name;
        json replies;
        openai::OpenAIError::Kind kind;
        std::size_t requests;
    };
    json drops = json::array();
    for (int i = 0; i < 4; ++i)
        drops.push_back({{"drop", "before_headers"}});
    const Case cases[] = {
        {"provider error",
         json::array(
             {{{"status", 400}, {"json", {{"error", {{"message", "bad input"}, {"type", "invalid"}}}}}}}),
         openai::OpenAIError::Kind::api, 1},
        {"lost connection after the retries", drops, openai::OpenAIError::Kind::transport, 4},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("/v1/embeddings", c.replies)}}});
        stub.reset();
        LLM facade(C::text_embedding_3_small, LanguageModelMode::remoteEmbeddings, config);
        auto vector = facade.embedding("hello");
        ASSERT_FALSE(vector) << c.name;
        const auto* error = std::get_if<openai::OpenAIError>(&vector.error());
        ASSERT_NE(error, nullptr) << c.name << ": " << description(vector.error());
        EXPECT_EQ(error->kind, c.kind) << c.name;
        EXPECT_EQ(stub.requests().size(), c.requests) << c.name;
    }
}

TEST_F(RemoteLLMTest, FacadeChatsKeepsUsageAndCutsMessages) {
    stub.setScenario({{"routes", {route("/v1/chat/completions", {okReply("fine")})}}});
    LLM facade(C::gpt35Turbo0125, LanguageModelMode::remote, config);
    auto reply = facade.chats({ChatMessage::user(std::string(70000, 'x'))});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "fine");
    EXPECT_EQ(facade.lastTokenUsage(), (TokenUsage{1, 2, 3}));
    EXPECT_EQ(stub.requests()[0]["json"]["messages"][0]["content"].get<std::string>().size(), 65540u);
    EXPECT_TRUE(log.contains("Truncated LLM input from original length 70000 to 65540"));
}

TEST_F(RemoteLLMTest, NoKeyOrTokenInAnyLogLine) {
    json echo = {{"status", 401},
                 {"json",
                  {{"error",
                    {{"message", "Incorrect API key provided: gsk-test-groq-0123456789"},
                     {"type", "invalid_request_error"},
                     {"code", "invalid_api_key"}}}}}};
    stub.setScenario({{"routes", {route("/openai/v1/chat/completions", {echo})}}});
    RemoteLLM remote(C::llama3_70b_fast, config);
    (void)remote.runAsync({ChatMessage::user("hi")});
    std::promise<LLMResult<openai::ChatResult>> done;
    remote.runWithCompletion({ChatMessage::user("hi")}, std::nullopt, std::nullopt,
                             [&](LLMResult<openai::ChatResult> r) { done.set_value(std::move(r)); });
    auto result = done.get_future().get();
    remote.waitForWorkers();
    EXPECT_EQ(result.error(), LLMError::tokenLimit); // the "API key" rule
    const std::string text = log.text();
    EXPECT_NE(text.find("Incorrect API key provided"), std::string::npos);
    for (const auto& [account, secret] : testing::defaultStubSecrets())
        EXPECT_EQ(text.find(secret), std::string::npos) << account;
}

TEST_F(RemoteLLMTest, MissingKeyGivesApiKeyError) {
    RemoteLLM remote(C::llama3_70b_fast, testing::stubConfiguration(stub.port(), {}, {}));
    EXPECT_FALSE(remote.hasService());
    auto outcome = remote.runAsync({ChatMessage::user("hi")});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error(), LLMError::apiKeyError);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(RemoteLLMTest, SetUpWithoutServerDropsThePreviousClient) {
    RemoteLLM remote(C::llama3_70b_fast, config);
    EXPECT_TRUE(remote.hasService());
    remote.setUp(C::gistSmallV0);
    EXPECT_FALSE(remote.hasService());
    EXPECT_EQ(remote.runAsync({ChatMessage::user("hi")})->error(), LLMError::noResponse);
    EXPECT_TRUE(stub.requests().empty());
}

} // namespace
} // namespace kv::llm
