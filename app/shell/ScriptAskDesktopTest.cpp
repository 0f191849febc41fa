// A script's ask() in the real program: the fast agent's program asks a question, which goes to the
// loopback language service with the user's own Gemini key (kept from the settings file in the
// private keyring), and the program uses the streamed answer: it opens the Go page with the answer in
// its address.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* languageService = "/Language-service-with-streaming/language_service_3";
constexpr const char* userKey = "g-user-sentinel-key";

// The fast agent's program: it asks, then opens the page named by the answer.
json askingRoutes(const std::string& goPage) {
    const std::string program = "<explanation>\nI ask, then open the page.\n</explanation>\n```javascript\n"
                                "var answer = ask(\"What is six times seven?\");\n"
                                "open(" +
                                json(goPage + "?answer=").dump() + " + answer);\n```";
    json routes = handOverRoutes(json::array(
        {route("POST", languageService,
               {{{"headers", {{"Content-Type", "text/plain"}}}, {"chunks", {{{"data", "forty-two"}}}}}})}));
    routes[0]["replies"][0]["json"]["text"] = program;
    return routes;
}

std::vector<json> languageServiceBodies(const StubServer& stub) {
    std::vector<json> bodies;
    for (const auto& seen : stub.requests())
        if (seen.value("path", "") == languageService && seen.contains("json"))
            bodies.push_back(seen["json"]);
    return bodies;
}

class ScriptAskDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ScriptAskDesktopTest, AScriptsQuestionIsAnsweredByTheLanguageServiceWithTheUsersKey) {
    Machine machine(json{{"onboardingFinished", true}, {"showFullChat", false}, {"geminiKey", userKey}});
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(openGoPage(machine, *app));
    const std::string goPage = machine.stub.url("/pages/go.html");
    machine.setExtraRoutes(askingRoutes(goPage));

    const std::string task = "ask and open";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    ASSERT_TRUE(eventually([&] { return !languageServiceBodies(machine.stub).empty(); }, 30s))
        << "the question never reached the language service";
    const json question = languageServiceBodies(machine.stub).front();
    EXPECT_EQ(question.value("goal", ""), "controller_ask");
    EXPECT_EQ(question.value("model_api_key", ""), userKey);
    EXPECT_NE(question.dump().find("What is six times seven?"), std::string::npos);
    // The program went on with the answer as the language service gave it.
    EXPECT_TRUE(
        app->process().waitForEvent({{"event", "loaded"}, {"uri", goPage + "?answer=forty-two"}}, 30s))
        << "the program did not use the answer";
    EXPECT_TRUE(sessionResult(*app, task, 30s));
    app->screenshot("script-ask-answered");
}

} // namespace
} // namespace kv::test
