// The subtask planner and the two chat completions on the loopback stub.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using llm::openai::ChatMessage;
using nlohmann::json;

// Each test here scripts the loopback stub's reply for a route, makes one KevoltaServer call off
// the main thread, and checks the returned ServerResult and, in three of the four tests, the
// request the stub recorded. The cases sit in tables, and the case name is printed when a check
// fails. Where a test reads requests().at(0), the stub is reset before the call, so that index 0
// belongs to the current case and not to an earlier one. The shared message below is the
// well-formed reply from which several cases are derived.
const json anthropicMessage = {{"id", "m1"},
                               {"type", "message"},
                               {"role", "assistant"},
                               {"model", "claude"},
                               {"content", {{{"type", "text"}, {"text", "hello"}}}},
                               {"usage", {{"input_tokens", 3}, {"output_tokens", 1}}}};

// GoogleTest builds a new fixture for each test, so stored keys, settings and the retry counter do
// not carry over. Members are destroyed in reverse order, which ends the server before the account
// and the stub it was built on.
struct ChatFixture : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    void SetUp() override {
        // The server's context is taken from the signed-in account, and the tests expect this id
        // back in the x-user-id header.
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
};

// Checks how callSubtaskPlanner completes a caller's body: which members it adds, which it keeps
// and which it overrides, and when the user's own key goes along.
TEST_F(ChatFixture, SubtaskPlannerRequest) {
    stub.setScenario({{"routes", {route("POST", "/v1/subtask_planner", {{{"json", anthropicMessage}}})}}});
    // Only an OpenAI key is stored. The gpt-4o case therefore carries it, while the deepseek case
    // names a model whose provider has no key.
    account.setModelKey("openai", "sk-openai-user");
    account.setUserDefault("userSystemPrompt", "stored prompt");
    struct Case {
        const char* name;
        const char* path;
        json body;
        // An empty optional means the x-api-key header must be absent, not merely empty.
        std::optional<std::string> apiKey;
        json expected; // members of the sent body
    };
    // The path may come with or without its leading slash. A caller's agentType is overridden by
    // the argument, so "mine" is sent as "S1_verifier", whereas a given user_system_prompt,
    // app_version or local_date_time is kept and the stored prompt "stored prompt" fills in only
    // where none was given.
    const Case cases[] = {
        {"slash dropped, members added",
         "/v1/subtask_planner",
         {{"query", "q"}, {"agentType", "mine"}},
         std::nullopt,
         {{"query", "q"},
          {"agentType", "S1_verifier"},
          {"user_system_prompt", "stored prompt"},
          {"app_version", "1.4.0"}}},
        {"given members kept",
         "v1/subtask_planner",
         {{"local_date_time", "t"}, {"user_system_prompt", "p"}, {"app_version", "9"}, {"model", "gpt-4o"}},
         "sk-openai-user",
         {{"local_date_time", "t"},
          {"user_system_prompt", "p"},
          {"app_version", "9"},
          {"agentType", "S1_verifier"}}},
        {"provider without a key",
         "v1/subtask_planner",
         {{"model", "deepseek-r1-distill-llama-70b"}},
         std::nullopt,
         {{"model", "deepseek-r1-distill-llama-70b"}}},
    };
    for (const auto& c : cases) {
        // Clears the recorded requests but leaves the scenario in force, so the single route set
        // above answers all the cases.
        stub.reset();
        const auto result =
            offMain([&] { return server->callSubtaskPlanner(c.body, c.path, AgentType::S1Verifier); });
        const auto sent = stub.requests().at(0);
        EXPECT_EQ(sent["path"], "/v1/subtask_planner") << c.name;
        // Compares just the listed members, so a case need not spell out the whole body. The time
        // stamp has no predictable value when the call adds it, which is why it is checked for
        // presence below.
        for (const auto& item : c.expected.items())
            EXPECT_EQ(sent["json"][item.key()], item.value()) << c.name << ' ' << item.key();
        EXPECT_TRUE(sent["json"].contains("local_date_time")) << c.name;
        // The call adds no default model: the member is sent exactly when the caller's body has
        // it.
        EXPECT_EQ(sent["json"].contains("model"), c.body.contains("model")) << c.name;
        EXPECT_EQ(sent["headers"]["x-user-id"], "user-7") << c.name;
        EXPECT_EQ(sent["headers"].contains("x-api-key"), c.apiKey.has_value()) << c.name;
        if (c.apiKey) {
            EXPECT_EQ(sent["headers"]["x-api-key"], *c.apiKey) << c.name;
        }
        // The reply text is compared only for the case that names no model; the other two are
        // judged by their request alone.
        if (!c.body.contains("model")) {
            EXPECT_EQ(result, "hello") << c.name;
        }
    }
}

// Maps each kind of reply to the result callSubtaskPlanner gives for it, and checks that failures
// the server answered with leave error lines in the log.
TEST_F(ChatFixture, SubtaskPlannerOutcomes) {
    struct Case {
        const char* name;
        json reply;
        ServerResult<std::string> expected;
        // A lower bound, not an exact count, since the check below uses EXPECT_GE. The two zeros
        // therefore demand nothing of the log.
        std::size_t errorLines;
    };
    // A 200 that holds no usable text is noResponse whether it is JSON or HTML. The 429 gives a
    // token limit without the reply's "slow", and the 503 reports its status but not its body. A
    // reply carrying model_failure becomes a modelFailure with the server's own error text, even
    // though its status is 502.
    const Case cases[] = {
        {"claude reply", {{"json", anthropicMessage}}, "hello", 0},
        {"no text", {{"json", {{"content", json::array()}}}}, std::unexpected(LLMError::noResponse()), 1},
        {"HTML 200", {{"body", "<html>"}}, std::unexpected(LLMError::noResponse()), 1},
        {"429", {{"status", 429}, {"json", {{"error", "slow"}}}}, std::unexpected(LLMError::tokenLimit()), 1},
        {"503 plain text",
         {{"status", 503}, {"body", "unavailable"}},
         std::unexpected(LLMError::unknownError("HTTP Status: 503")),
         3},
        {"dropped", {{"drop", "before_headers"}}, std::unexpected(LLMError::networkError()), 0},
        {"the user's model failed (the built-in back end's reply)",
         {{"status", 502},
          {"json",
           {{"error", "m at http://127.0.0.1:9/v1 refused the request (HTTP 500)."},
            {"model_failure", "refused"}}}},
         std::unexpected(
             LLMError::modelFailure("m at http://127.0.0.1:9/v1 refused the request (HTTP 500).")),
         1},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/v1/subtask_planner", {c.reply})}}});
        // Lives for one pass of the loop, so each case counts its own log lines.
        ScopedLoggerCapture capture;
        EXPECT_EQ(offMain([&] {
                      return server->callSubtaskPlanner(json::object(), "v1/subtask_planner",
                                                        AgentType::S1Verifier);
                  }),
                  c.expected)
            << c.name;
        std::size_t errors = 0;
        // Adds one for each error line that does not mention ModelResponses; lines that do mention
        // it must not help a case reach its minimum.
        for (const auto& line : capture.lines())
            errors += line.level == LogLevel::error && line.text.find("ModelResponses") == std::string::npos;
        EXPECT_GE(errors, c.errorLines) << c.name;
    }
    // The dropped connection above was not repeated: this call takes nothing from the shared retry
    // budget.
    EXPECT_EQ(server->lostNetworkRetryCounter(), 0);
}

// Checks the OpenAI-style call for both its result and the exact order of the members it sends.
TEST_F(ChatFixture, ChatWithOpenAIMessages) {
    const std::string route1 = "/v1/chat/completions";
    struct Case {
        const char* name;
        json reply;
        ServerResult<std::string> expected;
    };
    // Unlike the subtask planner, this call keeps the server's words: a 429 carries "slow", or an
    // empty text when the body is HTML, and a 500 appends the body "boom" to the status. A dropped
    // connection counts as noResponse here, not as a network error.
    const Case cases[] = {
        {"choices", {{"json", {{"choices", {{{"message", {{"content", "hi"}}}}}}}}}, "hi"},
        {"no content", {{"json", {{"choices", json::array()}}}}, std::unexpected(LLMError::noResponse())},
        {"array", {{"json", json::array()}}, std::unexpected(LLMError::noResponse())},
        {"429 error text",
         {{"status", 429}, {"json", {{"error", "slow"}}}},
         std::unexpected(LLMError::tokenLimit("slow"))},
        {"429 HTML",
         {{"status", 429}, {"body", "<html>busy</html>"}},
         std::unexpected(LLMError::tokenLimit(""))},
        {"500 body",
         {{"status", 500}, {"body", "boom"}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500: boom"))},
        {"dropped", {{"drop", "before_headers"}}, std::unexpected(LLMError::noResponse())},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", route1, {c.reply})}}});
        // The scenario was just replaced, but the recorded requests are read by index, so they are
        // cleared for each case too.
        stub.reset();
        EXPECT_EQ(offMain([&] {
                      return server->chatCompletionWithOpenAIMessages(
                          llmGoal::orvane_system2_planner, "claude-3-5-sonnet", {ChatMessage::user("hello")});
                  }),
                  c.expected)
            << c.name;
        const auto sent = stub.requests().at(0);
        EXPECT_EQ(sent["headers"]["x-api-key"], "") << c.name; // sent, empty: no key stored
        std::vector<std::string> keys;
        // Plain nlohmann::json sorts its keys, so the order sent can only be seen by parsing the
        // raw text into ordered_json.
        const auto ordered = nlohmann::ordered_json::parse(sent["body"].get<std::string>());
        for (const auto& item : ordered.items())
            keys.push_back(item.key());
        // The whole list is compared, so an extra, missing or moved member fails the test.
        EXPECT_EQ(keys, (std::vector<std::string>{"goal", "user_id", "app_version", "model", "temperature",
                                                  "messages", "liteLLM"}))
            << c.name;
        EXPECT_EQ(sent["json"]["liteLLM"], true);
        EXPECT_EQ(sent["json"]["temperature"], 0);
        EXPECT_EQ(sent["json"]["messages"], json::parse(R"([{"role":"user","content":"hello"}])"));
    }
    // A dropped connection in this call does not draw on the retry budget either, unlike in
    // chatCompletion.
    EXPECT_EQ(server->lostNetworkRetryCounter(), 0);
}

// Checks chatCompletion against replies in the message format and against the full body it sends.
TEST_F(ChatFixture, ChatCompletion) {
    struct Case {
        const char* name;
        json reply;
        ServerResult<std::string> expected;
    };
    // An unchanged copy: the shared message has no stop reason, and its text must still be
    // accepted.
    json noStop = anthropicMessage;
    json emptyContent = anthropicMessage;
    emptyContent["content"] = json::array();
    json toolBlock = anthropicMessage;
    // One content block that has a type and an id but no text, so there is nothing to return
    // although the content is not empty.
    toolBlock["content"] = {{{"type", "tool_use"}, {"id", "t"}}};
    json missingUsage = anthropicMessage;
    // The text "hello" is still in this reply. The case shows that a message without its usage is
    // rejected as a whole.
    missingUsage.erase("usage");
    // For a 500 this call reports the status alone, where the OpenAI-style call above also appends
    // the body. Its 429 does carry the server's text.
    const Case cases[] = {
        {"text without stop reason", {{"json", noStop}}, "hello"},
        {"empty content", {{"json", emptyContent}}, std::unexpected(LLMError::noResponse())},
        {"tool block without text", {{"json", toolBlock}}, std::unexpected(LLMError::noResponse())},
        {"missing usage", {{"json", missingUsage}}, std::unexpected(LLMError::noResponse())},
        {"429",
         {{"status", 429}, {"json", {{"error", "slow"}}}},
         std::unexpected(LLMError::tokenLimit("slow"))},
        {"500",
         {{"status", 500}, {"body", "boom"}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500"))},
    };
    // An empty stored key counts as no key. The check below expects the header to be left out
    // altogether, where the OpenAI-style call sends it empty.
    account.setModelKey("anthropic", "");
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/v1/chat/completions", {c.reply})}}});
        stub.reset();
        EXPECT_EQ(offMain([&] {
                      return server->chatCompletion(llmGoal::controller_ask,
                                                    {ChatMessage::system("rules"), ChatMessage::user("go")},
                                                    "S0_worker");
                  }),
                  c.expected)
            << c.name;
        const auto sent = stub.requests().at(0);
        EXPECT_FALSE(sent["headers"].contains("x-api-key")) << c.name;
        // Comparing the whole object also proves that nothing else is sent, such as a user_id. The
        // system message goes out under the role "assistant", and the model and the temperature
        // 0.7 come from the call itself, since the test passes neither.
        EXPECT_EQ(sent["json"],
                  json::parse(R"({"goal":"controller_ask","model":"claude-3-5-sonnet","temperature":0.7,
            "stream":false,"messages":[{"role":"assistant","content":"rules"},{"role":"user","content":"go"}],
            "agentType":"S0_worker"})"))
            << c.name;
    }
}

} // namespace
} // namespace kv::app
