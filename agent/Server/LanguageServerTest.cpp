/*
 * Drives the language service client against a local stub HTTP server and checks three things per
 * call: the result returned, the requests the stub recorded and the lines logged. The fixture
 * supplies a running stub and a context pointing at its port; a test scripts the replies first,
 * then calls chat, then reads the recorded requests. Table tests loop over rows and clear the
 * recorded requests or take the newest one, so a row is judged by its own traffic. Replies come
 * from a stock scenario file, used whole or with one part replaced.
 */
#include "agent/Server/LanguageServer.h"

#include "agent/Server/ServerLog.h"
#include "agent/Server/SignedInUser.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "agent/Utilities/StringUtilities.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kv::agent {
namespace {

using llm::LLMError;
using llm::openai::ChatMessage;
using nlohmann::json;
using M = LanguageServerModel;

// Reads a scenario from the source tree, so the tests don't depend on the working directory. A
// missing or malformed file makes json::parse throw, which ends the test with an exception instead
// of giving an empty scenario.
json languageScenarioFile(const std::string& name) {
    std::ifstream in(kv::test::sourceDir() / "tests/stub_backend/scenarios/server" / name);
    return json::parse(in);
}

// Serves both as the route the stub answers and as the path expected in the recorded request. The
// first segment belongs to the default environment, languageService, and the second is the
// endpoint, so changing either in the client breaks these tests.
const std::string servicePath = "/Language-service-with-streaming/language_service_3";

// The nested braces build an object whose "routes" is a list of one route. The replies are used up
// in order, one per request, which is what lets a test script several drops followed by a success.
json serviceRoute(json replies) {
    return {{"routes", {{{"method", "POST"}, {"path", servicePath}, {"replies", std::move(replies)}}}}};
}

// Swaps only the first choice's message and keeps the rest of the stock reply, so a row that fails
// does so because of its message and not because of some other field.
json replyWithMessage(json message) {
    json reply = languageScenarioFile("language-service.json")["routes"][0]["replies"][0];
    reply["json"]["choices"][0]["message"] = std::move(message);
    return reply;
}

// The stub must stay declared before the context: members are initialised in declaration order,
// and the context is built from the stub's port.
class LanguageServerTest : public ::testing::Test {
protected:
    kv::test::StubServer stub;
    ServerContext context = testing::serverStubContext(stub.port());
    ScopedServerLogCapture log;
};

TEST_F(LanguageServerTest, ScriptQuestionSendsTheExactBodyAndHeaders) {
    stub.setScenario(languageScenarioFile("language-service.json"));
    // Supplied as a callable; the one id it returns has to show up twice in the request, as the
    // x-user-id header and as user_id in the body.
    context.signedInUser = [] { return std::optional<std::string>("user-7"); };
    context.bundleShortVersion = "2.4.1";
    const std::vector<ChatMessage> messages = {ChatMessage::system("Answer briefly."),
                                               ChatMessage::user("What is 7 + 5?")};
    auto reply = LanguageServer(context).chat(llmGoal::controller_ask, messages, 0, M::gemini_2_0_flash);
    ASSERT_TRUE(reply) << llm::caseName(reply.error());
    EXPECT_EQ(*reply, "The total is 12.");

    const json requests = stub.requests();
    // An assertion, not an expectation, because the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], servicePath);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer lsToken012345678");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["x-user-id"], "user-7");
    // Compared as parsed JSON, so key order is free, but an extra, missing or differently typed
    // field fails. The temperature and the stream flag are not passed to chat; the client sets
    // them itself.
    EXPECT_EQ(requests[0]["json"], json::parse(R"({
        "goal": "controller_ask", "user_id": "user-7", "app_version": "2.4.1",
        "model": "gemini/gemini-2.0-flash", "model_api_key": "test-google-key-0123456789",
        "temperature": 0.7, "stream": false,
        "messages": [{"role": "system", "content": "Answer briefly."}, {"role": "user", "content": "What is 7 + 5?"}]})"));
    // The log carries the display name while the body above carries the provider id. Because the
    // name must follow "model: " directly, the prefixed id "gemini/gemini-2.0-flash" would not
    // match here.
    EXPECT_NE(log.text(ServerLogKind::debug).find("Language Server chat using model: gemini-2.0-flash\n"),
              std::string::npos);
    EXPECT_NE(log.text(ServerLogKind::debug).find("chat response content: The total is 12.\n"),
              std::string::npos);
}

TEST_F(LanguageServerTest, WithoutSignedInUserTheUserIsEmptyNotUnknown) {
    stub.setScenario(languageScenarioFile("language-service.json"));
    ASSERT_TRUE(
        LanguageServer(context).chat(llmGoal::controller_ask, {ChatMessage::user("x")}, 0, M::gpt_4o));
    const json request = stub.requests().at(0);
    EXPECT_EQ(request["headers"]["x-user-id"], "") << "the header is sent, empty";
    EXPECT_EQ(request["json"]["user_id"], "");
    // No bundle version is set in this test, in contrast to the test above, and the body still has
    // the field, with "0" in it.
    EXPECT_EQ(request["json"]["app_version"], "0");
}

// Pins display name, sent id and provider key for each model. Rows stand in enum order, and a
// model added to the enum needs a row at its own position and a higher count below.
TEST_F(LanguageServerTest, ModelTable) {
    struct Case {
        M model;
        const char* name;
        const char* id;
        const char* key;
    };
    // These must equal the provider keys in the stub context's default secrets; the client reads
    // them from there and the rows compare against them.
    const char* anthropic = "test-anthropic-key-0123456789";
    const char* google = "test-google-key-0123456789";
    const char* openai = "test-openai-key-0123456789";
    const char* groq = "test-groq-key-0123456789";
    // Name and id differ for some models: both claude_3_5_sonnet entries send the same dated id,
    // and jsplan is sent as "claude-3-5-sonnet" with the Anthropic key. Models reached through a
    // "vertex" or "parasail" name use the same text for both.
    const Case cases[] = {
        {M::claude_3_5_sonnet, "claude-3-5-sonnet", "anthropic/claude-3-5-sonnet-20241022", anthropic},
        {M::claude_3_5_sonnet_20241022, "claude-3-5-sonnet-20241022", "anthropic/claude-3-5-sonnet-20241022",
         anthropic},
        {M::bedrock_claude_3_7_sonnet, "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0",
         "bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0", ""},
        {M::vertex_gemini_2_5_flash, "vertex-gemini-2.5-flash", "vertex-gemini-2.5-flash", ""},
        {M::gemini_2_5_pro_exp_03_25, "gemini-2.5-pro-exp-03-25", "gemini/gemini-2.5-pro-exp-03-25", google},
        {M::gemini_2_0_flash, "gemini-2.0-flash", "gemini/gemini-2.0-flash", google},
        {M::gemini_1_5_flash, "gemini-1.5-flash", "gemini/gemini-1.5-flash", google},
        {M::gemini_1_5_pro, "gemini-1.5-pro", "gemini/gemini-1.5-pro", google},
        {M::gpt_4_1, "gpt-4.1", "gpt-4.1", openai},
        {M::gpt_4_1_mini, "gpt-4.1-mini", "gpt-4.1-mini", openai},
        {M::gpt_4_1_nano, "gpt-4.1-nano", "gpt-4.1-nano", openai},
        {M::gpt_4o_mini, "gpt-4o-mini", "gpt-4o-mini", openai},
        {M::gpt_4o, "gpt-4o", "gpt-4o", openai},
        {M::deepseek_r1_distill_llama_70b, "deepseek-r1-distill-llama-70b",
         "groq/deepseek-r1-distill-llama-70b", groq},
        {M::parasail_deepseek_r1, "parasail-deepseek-r1", "parasail-deepseek-r1", ""},
        {M::parasail_qwen25_vl_72b_instruct, "parasail-qwen25-vl-72b-instruct",
         "parasail-qwen25-vl-72b-instruct", ""},
        {M::vertex_claude_3_5_sonnet_v2, "vertex-claude-3-5-sonnet-v2", "vertex-claude-3-5-sonnet-v2", ""},
        {M::vertex_claude_3_5_sonnet, "vertex-claude-3-5-sonnet", "vertex-claude-3-5-sonnet", ""},
        {M::vertex_gemini_2_0_flash, "vertex-gemini-2.0-flash", "vertex-gemini-2.0-flash", ""},
        {M::vertex_gemini_2_0_flash_lite, "vertex-gemini-2.0-flash-lite", "vertex-gemini-2.0-flash-lite", ""},
        {M::jsplan, "jsplan", "claude-3-5-sonnet", anthropic},
    };
    ASSERT_EQ(std::size(cases), 21u);
    stub.setScenario(languageScenarioFile("language-service.json"));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Ties a row's position to its enumerator's value, so a skipped, doubled or swapped row
        // stops the test at that index instead of passing unnoticed.
        ASSERT_EQ(static_cast<std::size_t>(c.model), i);
        EXPECT_EQ(modelName(c.model), c.name);
        ASSERT_TRUE(
            LanguageServer(context).chat(llmGoal::controller_ask, {ChatMessage::user("x")}, 0, c.model))
            << c.name;
        // Requests pile up over the loop because the stub is not reset here; the newest one is at
        // the back.
        const json sent = stub.requests().back()["json"];
        EXPECT_EQ(sent["model"], c.id) << c.name;
        EXPECT_EQ(sent["model_api_key"], c.key) << c.name;
    }
}

// One HTTP reply per row, with the result and log text it must lead to. A 200 is not enough for
// success: the first choice must hold plain text content.
TEST_F(LanguageServerTest, ReplyByStatus) {
    struct Case {
        const char* name;
        json reply;
        // Holds either the expected text or, through std::unexpected, the expected error, so one
        // comparison covers both outcomes.
        llm::LLMResult<std::string> expected;
        const char* logged;
    };
    // The explicit json::array keeps the outer level a list, giving [{"type":"text","text":"Hi"}].
    // It is valid chat content, yet the client takes only a plain string, hence noResponse in its
    // row.
    const json partsContent = json::array({{{"type", "text"}, {"text", "Hi"}}});
    const Case cases[] = {
        {"empty text content succeeds", replyWithMessage({{"role", "assistant"}, {"content", ""}}), "", ""},
        {"no choices",
         {{"status", 200},
          {"json",
           {{"id", "x"},
            {"object", "chat.completion"},
            {"created", 1},
            {"model", "m"},
            {"choices", json::array()}}}},
         std::unexpected(LLMError::noResponse),
         ""},
        {"assistant without content", replyWithMessage({{"role", "assistant"}, {"content", nullptr}}),
         std::unexpected(LLMError::noResponse), ""},
        {"content as parts", replyWithMessage({{"role", "assistant"}, {"content", partsContent}}),
         std::unexpected(LLMError::noResponse), ""},
        {"reply not decodable",
         {{"status", 200}, {"body", "<html>"}},
         std::unexpected(LLMError::noResponse),
         "Error decoding JSON: "},
        {"400 with a JSON body",
         {{"status", 400}, {"json", {{"error", "bad model"}}}},
         std::unexpected(LLMError::failure),
         "Error statusCode: 400\nError response: {\"error\":\"bad model\"}"},
        {"400 with another body",
         {{"status", 400}, {"body", "Bad Request"}},
         std::unexpected(LLMError::failure),
         "Error statusCode: 400"},
        {"rate limited",
         {{"status", 429}, {"json", {{"error", "slow"}}}},
         std::unexpected(LLMError::tokenLimit),
         "Exceeded token limit."},
        {"other status",
         {{"status", 503}, {"json", {{"error", "down"}}}},
         std::unexpected(LLMError::failure),
         "Unknown error statusCode: 503\nError response: {\"error\":\"down\"}"},
    };
    for (const auto& c : cases) {
        stub.setScenario(serviceRoute({c.reply}));
        // Clears the requests of the previous row, so that the count below belongs to this row
        // alone.
        stub.reset();
        ScopedServerLogCapture caseLog;
        EXPECT_EQ(
            LanguageServer(context).chat(llmGoal::controller_ask, {ChatMessage::user("x")}, 0, M::gpt_4o),
            c.expected)
            << c.name;
        EXPECT_NE(caseLog.text(ServerLogKind::debugLog).find(c.logged), std::string::npos) << c.name << "\n"
                                                                                           << caseLog.text();
        // Once an HTTP reply has arrived, whatever its status, the call is over; only lost
        // connections lead to another request. The 429 and 503 rows pin this.
        EXPECT_EQ(stub.requests().size(), 1u) << c.name << ": no repetition";
    }
}

// A retryCount of n means n repetitions are already spent, so at most 3 - n + 1 requests go out: 4
// when starting from 0, and 2 when starting from 2.
TEST_F(LanguageServerTest, LostConnectionsAreRepeatedThreeTimes) {
    struct Case {
        int drops;
        int retryCount;
        llm::LLMResult<std::string> expected;
        std::size_t requests;
        const char* lastAttemptLine;
    };
    // Traced: with 3 drops the fourth request gets the answer; with 4 drops the fourth is lost too
    // and the limit is reached. Starting from 2, the first request is dropped, repetition 3 is
    // dropped as well, and the call fails after two requests.
    const Case cases[] = {
        {3, 0, "The total is 12.", 4, "Retry attempt 3\n"},
        {4, 0, std::unexpected(LLMError::failure), 4, "Retry attempt 3\n"},
        {2, 2, std::unexpected(LLMError::failure), 2, "Retry attempt 3\n"}, // two earlier repetitions
    };
    for (const auto& c : cases) {
        json replies = json::array();
        for (int i = 0; i < c.drops; ++i)
            replies.push_back({{"drop", "before_headers"}});
        // A good reply always follows the drops, so a failing row shows that the client gave up
        // while a further request would have succeeded.
        replies.push_back(languageScenarioFile("language-service.json")["routes"][0]["replies"][0]);
        stub.setScenario(serviceRoute(replies));
        stub.reset();
        ScopedServerLogCapture caseLog;
        EXPECT_EQ(LanguageServer(context).chat(llmGoal::controller_ask, {ChatMessage::user("x")},
                                               c.retryCount, M::gpt_4o),
                  c.expected)
            << c.drops;
        // Dropped requests count too, since the stub records a request before cutting the
        // connection.
        EXPECT_EQ(stub.requests().size(), c.requests) << c.drops;
        const std::string lines = caseLog.text(ServerLogKind::debugLog);
        EXPECT_NE(lines.find(std::string("Language server lost network connection. ") + c.lastAttemptLine),
                  std::string::npos)
            << lines;
        EXPECT_EQ(lines.find("Retry attempt 4"), std::string::npos);
    }
}

TEST_F(LanguageServerTest, CancelledTokenAbortsTheCallWithoutRepetition) {
    // The reply would arrive late and succeed; the Stop in between ends the call instead.
    json late = languageScenarioFile("language-service.json")["routes"][0]["replies"][0];
    // Leaves three seconds in which the cancellation can strike while the transfer is still
    // waiting.
    late["delay_ms"] = 3000;
    stub.setScenario(serviceRoute({late}));
    stub.reset();
    platform::CancellationSource source;
    // Waits until the stub has recorded the request before cancelling, so the token ends a running
    // transfer and not a call that has yet to start.
    std::thread stop([&] {
        while (stub.requests().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        source.cancel();
    });
    const auto result = LanguageServer(context).chat(llmGoal::controller_ask, {ChatMessage::user("x")}, 0,
                                                     M::gpt_4o, source.token());
    // Must come before the end of the scope: destroying a joinable std::thread terminates the
    // program, and the thread uses the stub and the source by reference.
    stop.join();
    EXPECT_EQ(result, llm::LLMResult<std::string>(std::unexpected(LLMError::failure)));
    // The retryCount of 0 left all repetitions available, so a single request shows that a
    // cancelled transfer is not taken for a lost connection.
    EXPECT_EQ(stub.requests().size(), 1u);
}

// A missing address or service token stops the call before anything is sent, while a missing
// provider key is only logged and the call goes on.
TEST_F(LanguageServerTest, MissingConfiguration) {
    struct Case {
        const char* name;
        testing::Entries settings;
        testing::Entries secrets;
        M model;
        llm::LLMResult<std::string> expected;
        const char* logged;
        std::size_t requests;
    };
    // Returns a copy of the default secrets less one account, so a row lacks exactly the entry it
    // is about.
    auto without = [](const std::string& account) {
        auto secrets = testing::defaultServerSecrets();
        secrets.erase(account);
        return secrets;
    };
    const Case cases[] = {
        {"no address",
         {{"agent.cloudFunctions.origin", ""}},
         testing::defaultServerSecrets(),
         M::gpt_4o,
         std::unexpected(LLMError::networkError),
         "\"agent.cloudFunctions.origin\"",
         0},
        {"no service token",
         {},
         without("agent.languageService.token"),
         M::gpt_4o,
         std::unexpected(LLMError::apiKeyError),
         "\"agent.languageService.token\"",
         0},
        {"no provider key: sent empty",
         {},
         without("agent.languageService.openaiKey"),
         M::gpt_4o,
         "The total is 12.",
         "\"agent.languageService.openaiKey\"",
         1},
    };
    // Set once for all rows; the reset in the loop clears the recorded requests but leaves this
    // scenario in force, which the last row needs for its answer.
    stub.setScenario(languageScenarioFile("language-service.json"));
    for (const auto& c : cases) {
        // Built per row from the row's own settings and secrets, because the fixture's context has
        // the full configuration.
        const LanguageServer server(testing::serverStubContext(stub.port(), c.settings, c.secrets));
        stub.reset();
        ScopedServerLogCapture caseLog;
        EXPECT_EQ(server.chat(llmGoal::controller_ask, {ChatMessage::user("x")}, 0, c.model), c.expected)
            << c.name;
        EXPECT_NE(caseLog.text(ServerLogKind::critical).find(c.logged), std::string::npos) << c.name;
        ASSERT_EQ(stub.requests().size(), c.requests) << c.name;
        // Rows that stop before sending have no first request to look into.
        if (c.requests) {
            EXPECT_EQ(stub.requests()[0]["json"]["model_api_key"], "");
        }
    }
}

} // namespace
} // namespace kv::agent
