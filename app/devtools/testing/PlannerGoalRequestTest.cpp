// The planner-goal row's request as the back-end client sends it to the loopback stub.

#include "app/devtools/testing/PlannerGoalRequest.h"

#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// Compares the goals by their string names, so both a reordered menu and a renamed goal make this
// fail.
TEST(PlannerGoalRequest, MenuOffersTheFourPlannerGoalsInOrder) {
    std::vector<std::string_view> names;
    for (llmGoal goal : plannerGoalChoices)
        names.push_back(toString(goal));
    EXPECT_EQ(names, (std::vector<std::string_view>{"orvane1_high_level_plan", "orvane1_subtask_plan",
                                                    "orvane_system1_planner", "orvane_system2_planner"}));
}

// Sends the request through the real client to a local stub server and checks the JSON that
// arrives. The body mixes key styles, such as "agentType" beside "thinking_budget", so each key is
// spelled out as it is sent.
TEST(PlannerGoalRequest, SentBodyPerGoal) {
    test::StubServer stub;
    FakeAccount account;
    account.signIn("user-7", "dev@example.test");
    KevoltaServer server(account.context(stubConfiguration(stub)));
    // The text carries a code fence to show that the client hands it over unchanged as the reply's
    // code.
    const json reply = {{"json", {{"text", "```js\nx\n```"}, {"session_id", "s1"}}}};
    stub.setScenario({{"routes", {route("POST", "/v2/planner", {reply})}}});

    struct Case {
        llmGoal goal;
        std::string query;
    };
    // The empty query checks that "query" and "userInput" are still sent, as empty strings.
    const Case cases[] = {
        {llmGoal::orvane1_subtask_plan, "hi"},
        {llmGoal::orvane_system2_planner, ""},
    };
    for (const Case& c : cases) {
        // Clears the requests of the previous case so that exactly one is expected below; the
        // route set before the loop has to survive this.
        stub.reset();
        auto result = offMain([&] { return server.callPlanner(plannerGoalRequest(c.goal, c.query)); });
        ASSERT_TRUE(result) << toString(c.goal);
        EXPECT_EQ(result->code, "```js\nx\n```");
        const auto requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u);
        const json& body = requests.back()["json"];
        EXPECT_EQ(body["goal"], toString(c.goal));
        EXPECT_EQ(body["agentType"], "S0_planner");
        EXPECT_EQ(body["thinking_budget"], -1);
        EXPECT_EQ(body["query"], c.query);
        EXPECT_EQ(body["userInput"], c.query);
        EXPECT_EQ(body["context"], "");
        EXPECT_EQ(body["replan_info"], json::object());
        EXPECT_EQ(body["allow_subtasks"], false);
        EXPECT_EQ(body["enable_knowledge_retrieval"], true);
        EXPECT_EQ(body["first_request"], false);
        EXPECT_EQ(body["previous_session_id"], "123");
    }
}

} // namespace
} // namespace kv::app
