// The planner requests on the loopback stub: exact bodies, headers, reply rules, body trimming and the
// shared retry budget.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/BodyFitting.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// These tests send planner requests to the loopback stub and check the recorded request, the
// parsed result, the log and the retry counter. Results depend on the account's state, such as its
// internal addresses, stored keys, settings and admin choices, which the tests change between
// calls. Tests that send several requests reset the stub in between wherever they count or read
// them. Member order is part of what is checked, and this helper recovers it by parsing the raw
// text into an ordered object.
std::vector<std::string> orderedKeysOf(const json& body) {
    // The recorded "json" is unordered; the order is read from the raw body.
    std::vector<std::string> keys;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(body.get<std::string>());
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    return keys;
}

// Accepted by both planner endpoints: text becomes the result's code, and the one-element list
// becomes its retrieved knowledge.
const json plannerSuccess = {
    {"json", {{"text", "run()"}, {"session_id", "s1"}, {"retrieved_knowledge", {"k"}}}}};

// Built anew for each test, so the retry budget starts unspent and no settings are left over. The
// server is declared last and therefore destroyed before the account and the stub.
struct PlannerFixture : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;

    void SetUp() override {
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
    // Insists on exactly one recorded request, so a hidden retry or a forgotten reset shows up
    // here. It returns a value, which rules out the ASSERT macros; with no request it hands back
    // an empty object instead of reading past the end.
    json onlyRequest() {
        const auto requests = stub.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json::object() : requests.back();
    }
};

// Fixes the complete member list of callPlanner and what becomes of extra fields for a user who is
// not internal.
TEST_F(PlannerFixture, PlannerBodyInOrderWithExtraFieldsAfter) {
    stub.setScenario({{"routes", {route("POST", "/v2/planner", {plannerSuccess})}}});
    account.setUserDefault("userSystemPrompt", "be brief");
    account.setUserDefault("skipFirebaseWriteForLLM", true);
    PlannerRequest request;
    request.previousSessionId = "prev";
    request.query = "q";
    request.userInput = "u";
    request.context = "c";
    // "goal" clashes with a fixed member and is dropped, while "url" and "models" are new. Being
    // kept in a map, they are appended in key order, models before url.
    request.extraFields = {{"goal", "overridden?"}, {"url", "https://page.test"}, {"models", "x"}};
    request.replanInfo = {{"step", 2}};
    request.goal = llmGoal::orvane1_high_level_plan;
    const auto result = offMain([&] { return server->callPlanner(request); });
    // Stops the test on failure, since the lines below dereference the result.
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "run()");
    EXPECT_EQ(result->retrievedKnowledge, std::vector<std::string>{"k"});
    const auto sent = onlyRequest();
    EXPECT_EQ(orderedKeysOf(sent["body"]),
              (std::vector<std::string>{"goal", "agentType", "thinking_budget", "query", "userInput",
                                        "context", "replan_info", "allow_subtasks", "local_date_time",
                                        "user_system_prompt", "enable_knowledge_retrieval", "user_id",
                                        "write_to_firebase", "use_verified_cache", "app_version",
                                        "first_request", "previous_session_id", "models", "url"}));
    const auto& body = sent["json"];
    EXPECT_EQ(body["goal"], "orvane1_high_level_plan");
    EXPECT_EQ(body["agentType"], "S0_planner");
    EXPECT_EQ(body["user_system_prompt"], "be brief");
    // The stored skip is true, so the member sent is its opposite.
    EXPECT_EQ(body["write_to_firebase"], false);
    // This setting was not stored, and an unset flag reads as false.
    EXPECT_EQ(body["use_verified_cache"], false);
    EXPECT_EQ(body["user_id"], "user-7");
    EXPECT_EQ(body["app_version"], "1.4.0");
    EXPECT_EQ(body["models"], "x"); // not internal: the extra field stays, no models are added
    EXPECT_EQ(sent["headers"]["authorization"], std::string("Bearer ") + productionToken);
    EXPECT_EQ(sent["headers"]["x-user-id"], "user-7");
    // callPlanner does not pass on a model key.
    EXPECT_FALSE(sent["headers"].contains("x-api-key"));
}

// Walks through the admin choices for an internal user and checks which models replace the one
// given as an extra field.
TEST_F(PlannerFixture, InternalUsersSendTheirModels) {
    stub.setScenario({{"routes", {route("POST", "/v2/planner", {plannerSuccess})}}});
    account.setInternalEmails({"dev@example.test"});
    struct Case {
        const char* name;
        llmGoal goal;
        std::optional<System1AgentOption> system1Option;
        std::optional<PlannerModel> plannerModel;
        // Empty when no override is expected; the value from the extra fields must then survive.
        std::optional<json> models;
    };
    // The braces in json{"..."} make a one-element array, matching the list the server sends. An
    // unset option yields a default model but an explicit none yields no override, and the last
    // case shows that both admin choices are ignored for a different goal.
    const Case cases[] = {
        {"system-1 option names none",
         llmGoal::orvane_system1_planner,
         std::nullopt,
         {},
         json{"vertex-gemini-2.0-flash"}},
        {"deepseek",
         llmGoal::orvane_system1_planner,
         System1AgentOption::deepseek,
         {},
         json{"deepseek-r1-distill-llama-70b"}},
        {"bedrock",
         llmGoal::orvane_system1_planner,
         System1AgentOption::bedrockAnthropic,
         {},
         json{"bedrock/us.anthropic.claude-3-7-sonnet-20250219-v1:0"}},
        {"option none", llmGoal::orvane_system1_planner, System1AgentOption::none, {}, std::nullopt},
        {"planner model", llmGoal::orvane1_high_level_plan, {}, PlannerModel::gpt4o, json{"gpt-4o"}},
        {"planner model None", llmGoal::orvane1_high_level_plan, {}, PlannerModel::none, std::nullopt},
        {"planner model names none",
         llmGoal::orvane1_high_level_plan,
         {},
         std::nullopt,
         json{"claude-3-5-sonnet"}},
        {"other goal", llmGoal::rephrase_plan, System1AgentOption::deepseek, PlannerModel::gpt4o,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // onlyRequest expects a single request, so those of the previous case are cleared.
        stub.reset();
        account.setAdminSystem1Option(c.system1Option);
        account.setAdminPlannerModel(c.plannerModel);
        PlannerRequest request;
        request.goal = c.goal;
        // Sent in every case, so that a list put in its place can be told from a member left
        // alone.
        request.extraFields = {{"models", "from extra"}};
        ASSERT_TRUE(offMain([&] { return server->callPlanner(request); })) << c.name;
        const auto body = onlyRequest()["json"];
        EXPECT_EQ(body["models"], c.models.value_or("from extra")) << c.name;
    }
}

// Checks that the system-2 planner keeps its own members on a clash and reports each clash in the
// log.
TEST_F(PlannerFixture, System2BodyLogsCollisions) {
    stub.setScenario({{"routes", {route("POST", "/v2/planner/system2", {plannerSuccess})}}});
    System2PlannerRequest request;
    request.sessionId = "s0";
    request.images = {"img"};
    // Two of the three clash. "session_id" must stay "s0", and "atree" is the one member added at
    // the end.
    request.extraFields = {{"goal", "x"}, {"atree", "tree"}, {"session_id", "y"}};
    ScopedLoggerCapture capture;
    ASSERT_TRUE(offMain([&] { return server->callSystem2Planner(request); }));
    const auto sent = onlyRequest();
    EXPECT_EQ(orderedKeysOf(sent["body"]),
              (std::vector<std::string>{"goal", "agentType", "thinking_budget", "query", "current_date_time",
                                        "action_history", "curr_page_content", "user_system_prompt", "images",
                                        "user_id", "app_version", "session_id", "atree"}));
    EXPECT_EQ(sent["json"]["session_id"], "s0");
    // The full list is compared, so any further error line would fail the test as well.
    EXPECT_EQ(capture.texts(LogLevel::error),
              (std::vector<std::string>{"Key collision for 'goal'", "Key collision for 'session_id'"}));
}

// Sends the same reply to both planners to show where their error rules agree and where they part.
TEST_F(PlannerFixture, PlannerRepliesThroughTheStub) {
    struct Case {
        const char* name;
        json reply;
        bool success;
        LLMError::Case errorCase;
        // The system-2 planner's callers retry a lost connection, so it reports a network error.
        LLMError::Case system2ErrorCase;
    };
    // The status does not decide here: a 500 with usable text succeeds, and a 429 is an unknown
    // error and not a token limit. The empty error kinds of the first case are not read, because
    // it succeeds.
    const Case cases[] = {
        {"500 with text still succeeds",
         {{"status", 500}, {"json", {{"text", "a"}, {"session_id", "s"}}}},
         true,
         {},
         {}},
        {"HTML",
         {{"status", 502}, {"body", "<html>down</html>"}},
         false,
         LLMError::Case::unknownError,
         LLMError::Case::unknownError},
        {"429 error object",
         {{"status", 429}, {"json", {{"error", "slow"}}}},
         false,
         LLMError::Case::unknownError,
         LLMError::Case::unknownError},
        {"dropped",
         {{"drop", "before_headers"}},
         false,
         LLMError::Case::unknownError,
         LLMError::Case::networkError},
    };
    for (const auto& c : cases) {
        // Both routes get the same reply, so a difference in outcome comes from the endpoint and
        // not from the stub.
        stub.setScenario(
            {{"routes",
              {route("POST", "/v2/planner", {c.reply}), route("POST", "/v2/planner/system2", {c.reply})}}});
        const auto planner = offMain([&] { return server->callPlanner({}); });
        const auto system2 = offMain([&] { return server->callSystem2Planner({}); });
        EXPECT_EQ(planner.has_value(), c.success) << c.name;
        EXPECT_EQ(system2.has_value(), c.success) << c.name;
        if (!c.success) {
            EXPECT_EQ(planner.error().kind(), c.errorCase) << c.name;
            EXPECT_EQ(system2.error().kind(), c.system2ErrorCase) << c.name;
            // The complete errors are compared only where the kinds agree; for the dropped
            // connection they differ on purpose.
            if (c.errorCase == c.system2ErrorCase)
                EXPECT_EQ(planner.error(), system2.error()) << c.name;
        }
    }
    // Neither planner repeats a lost connection itself, so the shared budget is untouched.
    EXPECT_EQ(server->lostNetworkRetryCounter(), 0);
}

// Fixes the test planner's body and headers, then shows how the cache setting changes address and
// module for internal users.
TEST_F(PlannerFixture, TestPlannerBodyAndAddress) {
    // Both addresses have a route, so the recorded path tells which one was chosen. The replies
    // use "sessionid" and a content list, not the format of the other planners.
    stub.setScenario(
        {{"routes",
          {route("POST", "/v1/planner", {{{"json", {{"sessionid", "s"}, {"content", {{{"text", "c()"}}}}}}}}),
           route("POST", "/v1/test_planner", {{{"json", {{"sessionid", "t"}}}}})}}});
    // The first request leaves the model at its default, whose provider is the one this key is
    // stored for.
    account.setModelKey("anthropic", "sk-user-anthropic-key");
    TestPlannerRequest request;
    request.messages = {llm::openai::ChatMessage::system("sys"), llm::openai::ChatMessage::user("hi")};
    request.module = PlannerModule::jsplan;
    request.extraFields = {{"goal", "x"}, {"atree", "tree"}};
    const auto result = offMain([&] { return server->callTestPlanner(request); });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->code, "c()");
    auto sent = onlyRequest();
    EXPECT_EQ(sent["path"], "/v1/planner");
    EXPECT_EQ(orderedKeysOf(sent["body"]), (std::vector<std::string>{"goal",
                                                                     "model",
                                                                     "module",
                                                                     "temperature",
                                                                     "thinking_budget",
                                                                     "messages",
                                                                     "user_input",
                                                                     "context",
                                                                     "replan_info",
                                                                     "allow_subtasks",
                                                                     "use_two_level_planner",
                                                                     "local_date_time",
                                                                     "user_system_prompt",
                                                                     "agentType",
                                                                     "enable_knowledge_retrieval",
                                                                     "write_to_firebase",
                                                                     "use_verified_cache",
                                                                     "app_version",
                                                                     "first_request",
                                                                     "previous_session_id",
                                                                     "atree"}));
    EXPECT_EQ(sent["json"]["module"], "jsplan");
    // The system message is flattened to the role "assistant".
    EXPECT_EQ(sent["json"]["messages"],
              json::parse(R"([{"role":"assistant","content":"sys"},{"role":"user","content":"hi"}])"));
    EXPECT_EQ(sent["headers"]["x-api-key"], "sk-user-anthropic-key");

    // The cache setting redirects internal users only.
    account.setUserDefault("testPlannerCache", "verified");
    // The cache is configured in both passes; only the user's standing changes, so the differences
    // below are due to that alone.
    for (bool internal : {false, true}) {
        stub.reset();
        account.setInternalEmails(internal ? std::set<std::string>{"dev@example.test"}
                                           : std::set<std::string>{});
        request.model = PlannerModel::groqDeepseek;
        ASSERT_TRUE(offMain([&] { return server->callTestPlanner(request); }));
        sent = onlyRequest();
        EXPECT_EQ(sent["path"], internal ? "/v1/test_planner" : "/v1/planner");
        EXPECT_EQ(sent["json"]["module"], internal ? "regular" : "jsplan");
        EXPECT_EQ(sent["json"].contains("use_cache"), internal);
        if (internal) {
            EXPECT_EQ(sent["json"]["use_cache"], "verified");
        }
        EXPECT_FALSE(sent["headers"].contains("x-api-key")); // the provider has no stored key
        // The body has no user id and, even for an internal user, no admin models.
        EXPECT_FALSE(sent["json"].contains("user_id"));
        EXPECT_FALSE(sent["json"].contains("models"));
    }
}

// Checks that an oversized page tree is shortened just enough while the other extra field is left
// whole.
TEST_F(PlannerFixture, TestPlannerKeepsItsBodyWithinTheLimit) {
    stub.setScenario({{"routes", {route("POST", "/v1/planner", {{{"json", {{"sessionid", "s"}}}}})}}});
    TestPlannerRequest request;
    std::string tree;
    // Each line is 21 bytes, of which the accented letter takes two, so a cut can fall inside a
    // character. Both quotes and the line break are escaped in JSON, which brings the line to at
    // least 24 bytes; the limit has to be measured on the serialized body, not on the tree.
    while (tree.size() < 1'200'000)
        tree += "<node name=\"caf\xC3\xA9\"/>\n";
    request.extraFields = {{"atree", tree}, {"image", "base64"}};
    ASSERT_TRUE(offMain([&] { return server->callTestPlanner(request); }));
    const auto sent = onlyRequest();
    const std::string body = sent["body"];
    EXPECT_LE(body.size(), maxRequestBodyBytes);
    // The lower bound shows that no more than necessary is cut: less than 16 bytes of the limit
    // remain unused.
    EXPECT_GT(body.size(), maxRequestBodyBytes - 16);
    const std::string atree = sent["json"]["atree"];
    // What was sent must be an exact beginning of the tree, so it was cut at the end and otherwise
    // unchanged.
    EXPECT_EQ(tree.compare(0, atree.size(), atree), 0);
    EXPECT_EQ(sent["json"]["image"], "base64");
}

// Here, unlike for the other planners, the status counts, and a 429 is reported as a token limit.
TEST_F(PlannerFixture, TestPlannerStatusRules) {
    struct Case {
        const char* name;
        json reply;
        // Empty when the call is expected to succeed.
        std::optional<LLMError> error;
    };
    // A 429 keeps the server's text, or an empty one if the body is HTML. A 401 whose text says
    // that the user was not found gets its own error kind. With status 200, an array or text that
    // is not JSON is noResponse, but an object without the expected members is accepted.
    const Case cases[] = {
        {"429", {{"status", 429}, {"json", {{"error", "slow down"}}}}, LLMError::tokenLimit("slow down")},
        {"429 HTML", {{"status", 429}, {"body", "<html>"}}, LLMError::tokenLimit("")},
        {"user not found",
         {{"status", 401}, {"json", {{"error", "User not found: user-7"}}}},
         LLMError::userNotFoundError("User not found: user-7")},
        {"5xx JSON",
         {{"status", 503}, {"json", {{"error", "busy"}}}},
         LLMError::unknownError("HTTP Status: 503")},
        {"200 array", {{"json", json::array()}}, LLMError::noResponse()},
        {"200 not JSON", {{"body", "nope"}}, LLMError::noResponse()},
        {"200 other format", {{"json", {{"choices", json::array()}}}}, std::nullopt},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/v1/planner", {c.reply})}}});
        const auto result = offMain([&] { return server->callTestPlanner({}); });
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error) << c.name;
        } else {
            // Such an accepted reply yields no code, so the caller sees a success with an empty
            // result.
            EXPECT_TRUE(result && result->code.empty()) << c.name;
        }
    }
}

// Spends the budget across two different calls to show that it belongs to the client and is not
// renewed for each call.
TEST_F(PlannerFixture, TheRetryBudgetIsSharedForTheClientsLifetime) {
    const json dropped = {{"drop", "before_headers"}};
    // A route gives its replies in the order listed: the planner's first attempt is dropped and
    // its second is answered.
    stub.setScenario({{"routes",
                       {route("POST", "/v1/planner", {dropped, {{"json", {{"sessionid", "s"}}}}}),
                        route("POST", "/v1/chat/completions", {dropped})}}});
    // One lost connection, repeated at once: the second attempt succeeds.
    ASSERT_TRUE(offMain([&] { return server->callTestPlanner({}); }));
    EXPECT_EQ(server->lostNetworkRetryCounter(), 1);
    // From here on each attempt on either route is dropped, so only the budget can end the
    // retries.
    stub.setScenario(
        {{"routes",
          {route("POST", "/v1/planner", {dropped}), route("POST", "/v1/chat/completions", {dropped})}}});
    stub.reset();
    const auto chat = offMain([&] {
        return server->chatCompletion(llmGoal::controller_ask, {llm::openai::ChatMessage::user("x")}, "");
    });
    EXPECT_EQ(chat.error(), LLMError::networkError());
    // One retry was used above and the chat call uses the remaining two. Its first attempt and two
    // repeats make the three requests counted below, and the counter stands at 3.
    EXPECT_EQ(server->lostNetworkRetryCounter(), 3);
    EXPECT_EQ(stub.requests().size(), 3u);
    stub.reset();
    // The budget is spent: a fourth lost connection fails at once.
    const auto planner = offMain([&] { return server->callTestPlanner({}); });
    ASSERT_FALSE(planner);
    // With no retry left, the lost connection becomes an unknown error for the test planner, where
    // the chat call reported a network error.
    EXPECT_EQ(planner.error().kind(), LLMError::Case::unknownError);
    EXPECT_EQ(stub.requests().size(), 1u);
}

// The planner is called directly and not through offMain, so that the thread check fires. The
// death test runs its statement in a child process, so adopting the thread as the main one does
// not affect other tests.
TEST_F(PlannerFixture, TheTestPlannerRefusesTheMainThread) {
    // It blocks its thread for the transfer and the sign-in check, which would freeze the interface.
    EXPECT_DEATH(
        {
            platform::MainActor::adoptCurrentThread();
            (void)server->callTestPlanner({});
        },
        "callTestPlanner called on the main thread");
}

} // namespace
} // namespace kv::app
