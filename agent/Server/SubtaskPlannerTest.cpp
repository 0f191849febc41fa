#include "agent/Server/KevoltaServer.h"

#include "agent/Server/ServerLog.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace kv::agent {
namespace {

using llm::LLMError;
using nlohmann::json;

json scenarioFile(const std::string& name) {
    std::ifstream in(kv::test::sourceDir() / "tests/stub_backend/scenarios/server" / name);
    return json::parse(in);
}

const std::string subtaskPlannerPath = "/hipaa-staging/v1/planner/desktop";

json plannerRoute(json replies) {
    return {
        {"routes", {{{"method", "POST"}, {"path", subtaskPlannerPath}, {"replies", std::move(replies)}}}}};
}

class SubtaskPlannerTest : public ::testing::Test {
protected:
    kv::test::StubServer stub;
    ScopedServerLogCapture log;
    KevoltaServer server{testing::serverStubContext(stub.port())};
};

TEST_F(SubtaskPlannerTest, ForwardsTheCallersMembersAndAddsItsOwn) {
    stub.setScenario(scenarioFile("planner.json"));
    const json body = {{"model", "gemini-2.0-flash"},
                       {"task", "add 7 and 5"},
                       {"history", json::array({"opened calculator"})},
                       {"apiKey", "caller-provider-key-123"}};
    auto reply = server.callSubtaskPlanner(body, "v1/planner/desktop");
    ASSERT_TRUE(reply) << llm::caseName(reply.error());
    EXPECT_EQ(*reply, "Click(\"Seven\")");

    const json requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], subtaskPlannerPath);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer stg-token-A-0123456789abcdefghij");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["x-user-id"], "unknown");
    EXPECT_EQ(requests[0]["headers"]["x-api-key"], "caller-provider-key-123");
    json sent = requests[0]["json"];
    const std::string dateTime = sent.value("local_date_time", "");
    EXPECT_TRUE(std::regex_match(dateTime, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << dateTime;
    sent.erase("local_date_time");
    EXPECT_EQ(sent, body) << "the caller's members go unchanged, the key stays in the body, and no "
                             "user_system_prompt is added without the setting";

    const std::string printed = log.text(ServerLogKind::print);
    EXPECT_NE(printed.find("Execution time callSubtaskPlanner preprocessing: "), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Execution time callSubtaskPlanner: "), std::string::npos) << printed;
    EXPECT_EQ(log.text().find("caller-provider-key-123"), std::string::npos);
}

TEST_F(SubtaskPlannerTest, AddedMembers) {
    struct Case {
        const char* name;
        json body;
        std::optional<std::string> userSystemPrompt; // the setting
        json expectedSubset;                         // members the request must hold
        std::vector<std::string> absent;             // members it must not hold
    };
    const Case cases[] = {
        {"caller's values are kept",
         {{"local_date_time", "2001-02-03T04:05:06Z"}, {"user_system_prompt", "mine"}},
         "from settings",
         {{"local_date_time", "2001-02-03T04:05:06Z"}, {"user_system_prompt", "mine"}},
         {}},
        {"setting added when missing",
         {{"task", "t"}},
         "Be terse.",
         {{"user_system_prompt", "Be terse."}},
         {}},
        {"no setting, no member", {{"task", "t"}}, std::nullopt, json::object(), {"user_system_prompt"}},
        {"model is never written", {{"task", "t"}}, std::nullopt, json::object(), {"model"}},
    };
    for (const auto& c : cases) {
        testing::Entries settings;
        if (c.userSystemPrompt)
            settings["userSystemPrompt"] = *c.userSystemPrompt;
        KevoltaServer server(testing::serverStubContext(stub.port(), settings));
        stub.setScenario(plannerRoute({{{"status", 200}, {"json", {{"candidates", json::array()}}}}}));
        stub.reset();
        (void)server.callSubtaskPlanner(c.body, "v1/planner/desktop");
        ASSERT_EQ(stub.requests().size(), 1u) << c.name;
        const json sent = stub.requests()[0]["json"];
        for (const auto& [key, value] : c.expectedSubset.items())
            EXPECT_EQ(sent.value(key, json()), value) << c.name << ": " << key;
        for (const auto& key : c.absent)
            EXPECT_FALSE(sent.contains(key)) << c.name << ": " << key;
    }
}

TEST_F(SubtaskPlannerTest, ReplyByStatusAndModel) {
    const json vertexBody = {{"candidates", {{{"content", {{"parts", {{{"text", "Hi"}}}}}}}}}};
    struct Case {
        const char* name;
        json body;
        json reply;
        llm::LLMResult<std::string> expected;
        const char* logged;
        std::size_t requests;
    };
    const Case cases[] = {
        {"no model: read as vertex-gemini-2.5-flash",
         {{"task", "t"}},
         {{"status", 200}, {"json", vertexBody}},
         "Hi",
         "",
         1},
        {"plain gemini needs the full record",
         {{"model", "gemini-2.0-flash"}},
         {{"status", 200}, {"json", vertexBody}},
         std::unexpected(LLMError::noResponse),
         "No response.",
         1},
        {"model not text: read as vertex",
         {{"model", 7}},
         {{"status", 200}, {"json", vertexBody}},
         "Hi",
         "",
         1},
        {"rate limited, body not read",
         {{"task", "t"}},
         {{"status", 429}, {"body", "not json"}},
         std::unexpected(LLMError::tokenLimit),
         "Exceeded token limit.",
         1},
        {"server error",
         {{"task", "t"}},
         {{"status", 500}, {"json", vertexBody}},
         std::unexpected(LLMError::failure),
         "Unknown error statusCode: 500",
         1},
        {"lost connection: never repeated",
         {{"task", "t"}},
         {{"drop", "before_headers"}},
         std::unexpected(LLMError::networkError),
         "network connection was lost",
         1},
    };
    for (const auto& c : cases) {
        stub.setScenario(plannerRoute({c.reply, {{"status", 200}, {"json", vertexBody}}}));
        stub.reset();
        ScopedServerLogCapture caseLog;
        EXPECT_EQ(server.callSubtaskPlanner(c.body, "v1/planner/desktop"), c.expected) << c.name;
        EXPECT_TRUE(caseLog.text(ServerLogKind::debugLog).find(c.logged) != std::string::npos)
            << c.name << "\n"
            << caseLog.text();
        EXPECT_EQ(stub.requests().size(), c.requests) << c.name;
    }
}

TEST_F(SubtaskPlannerTest, RequestsThatCannotBeMadeAreNotSent) {
    struct Case {
        const char* name;
        json body;
        std::string path;
        LLMError expected;
        std::string logged;
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(stub.port()) + "/hipaa-staging";
    const Case cases[] = {
        {"path with a space",
         {{"task", "t"}},
         "v1/planner desk",
         LLMError::modelNotReady,
         "Could not get URL from {" + base + "/v1/planner desk}"},
        {"body not an object", json::array({1, 2}), "v1/planner/desktop", LLMError::failure,
         "not a JSON object"},
        // A text that is not UTF-8 cannot be serialised; the request is not sent without its body.
        {"body not serialisable",
         {{"task", std::string("caf\xE9")}},
         "v1/planner/desktop",
         LLMError::failure,
         "could not be serialised"},
    };
    stub.setScenario(scenarioFile("planner.json"));
    for (const auto& c : cases) {
        ScopedServerLogCapture caseLog;
        EXPECT_EQ(server.callSubtaskPlanner(c.body, c.path).error(), c.expected) << c.name;
        EXPECT_NE(caseLog.text().find(c.logged), std::string::npos) << c.name << "\n" << caseLog.text();
    }
    EXPECT_EQ(stub.requests().size(), 0u);
}

TEST_F(SubtaskPlannerTest, EmptyApiKeyAddsNoHeader) {
    stub.setScenario(scenarioFile("planner.json"));
    ASSERT_TRUE(
        server.callSubtaskPlanner({{"model", "gemini-2.0-flash"}, {"apiKey", ""}}, "v1/planner/desktop"));
    EXPECT_FALSE(stub.requests()[0]["headers"].contains("x-api-key"));
    EXPECT_EQ(stub.requests()[0]["json"]["apiKey"], "");
}

TEST(InternetDateTime, OffsetForms) {
    struct Case {
        long offset;
        const char* expected;
    };
    std::tm local{};
    local.tm_year = 2024 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 5;
    local.tm_hour = 14;
    local.tm_min = 7;
    local.tm_sec = 9;
    for (const Case c :
         {Case{0, "2024-03-05T14:07:09Z"}, Case{3600, "2024-03-05T14:07:09+01:00"},
          Case{-5 * 3600, "2024-03-05T14:07:09-05:00"}, Case{19800, "2024-03-05T14:07:09+05:30"},
          Case{-(9 * 3600 + 30 * 60), "2024-03-05T14:07:09-09:30"}})
        EXPECT_EQ(internetDateTime(local, c.offset), c.expected) << c.offset;
}

} // namespace
} // namespace kv::agent
