// No token or key of the back-end clients reaches a log line, on success or on any failure path.
#include "agent/Server/KevoltaServer.h"
#include "agent/Server/LanguageServer.h"
#include "agent/Server/ServerLog.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "llm/Log.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using llm::openai::ChatMessage;
using nlohmann::json;

TEST(ServerSecrets, NoTokenOrKeyIsEverLogged) {
    kv::test::StubServer stub;
    const ServerContext context = testing::serverStubContext(stub.port());
    ScopedServerLogCapture serverLines;
    llm::ScopedLogCapture llmLines;

    const json ok = {
        {"status", 200},
        {"json",
         {{"id", "c"},
          {"object", "chat.completion"},
          {"created", 1},
          {"model", "m"},
          {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", "fine"}}}}}},
          {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}, {"total_tokens", 2}}}}}};
    // Every reply kind once, in turn, on every route.
    const json replies = json::array({ok,
                                      {{"status", 429}, {"body", "slow"}},
                                      {{"status", 400}, {"json", {{"error", "bad"}}}},
                                      {{"status", 500}, {"body", "down"}},
                                      {{"status", 200}, {"body", "not json"}},
                                      {{"drop", "before_headers"}},
                                      {{"drop", "before_headers"}},
                                      {{"drop", "before_headers"}},
                                      {{"drop", "before_headers"}},
                                      ok});
    stub.setScenario({{"routes", {{{"path_prefix", "/"}, {"replies", replies}}}}});

    KevoltaServer server(context);
    const LanguageServer languageServer(context);
    const std::string callerKey = "caller-planner-key-987654";
    for (int round = 0; round < 8; ++round) {
        (void)server.chatCompletion(llmGoal::testing, {ChatMessage::user("x")}, "", "m");
        (void)server.callSubtaskPlanner({{"model", "gpt-4o"}, {"apiKey", callerKey}}, "v1/planner/desktop");
        (void)languageServer.chat(llmGoal::controller_ask, {ChatMessage::user("x")}, 0,
                                  LanguageServerModel::claude_3_5_sonnet);
    }
    const std::string all = serverLines.text() + llmLines.text();
    ASSERT_NE(all, "");
    auto secrets = testing::defaultServerSecrets();
    secrets["caller"] = callerKey;
    for (const auto& [account, value] : secrets)
        EXPECT_EQ(all.find(value), std::string::npos) << account;
    EXPECT_EQ(all.find("<redacted>"), std::string::npos) << "a secret was passed to a log line";
    EXPECT_EQ(all.find("Bearer"), std::string::npos);
    // The stub did receive them, so the check above is not vacuous.
    EXPECT_NE(stub.requests().dump().find(callerKey), std::string::npos);
}

} // namespace
} // namespace kv::agent
