// A parallel subtask in the real program: with the two-level planner on, the plan starts one
// asynchronous subtask, which runs in a sub-tab filed under the task's tab. The parent tab's chat
// shows the subtask's card; pressing the card's title brings its sub-tab to the front, whose chat is
// the sub-tab's own (it holds no card).

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ProgramMachine.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* subtaskInput = "Find the Go button";

// The plan starts the subtask and logs its answer; the sub-tab's executor is refused its plan, so
// the subtask ends there.
json parallelRoutes() {
    const std::string plan = "<explanation>\nI look for Go in parallel.\n</explanation>\n```javascript\n"
                             "asyncSubtask(" +
                             json(subtaskInput).dump() +
                             ", \"string\").then(function (answer) { console.log(answer); });\n```";
    json routes = handOverRoutes(json::array({route("POST", "/v2/planner/system2", {{{"status", 500}}})}));
    routes[0]["replies"][0]["json"]["text"] = plan;
    return routes;
}

class ParallelSubtaskDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(ParallelSubtaskDesktopTest, TheSubtasksCardInTheParentChatOpensItsSubTab) {
    Machine machine(json{{"onboardingFinished", true},
                         {"showFullChat", false},
                         {"showDebug", true},
                         {"use2LevelPlanner", true},
                         {"allowSubtasks", true}});
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(openGoPage(machine, *app));
    machine.setExtraRoutes(parallelRoutes());

    const std::string task = "find go in parallel";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    auto card = shown(*app, "AXButton", subtaskInput, 30s);
    ASSERT_TRUE(card) << app->describeTree();
    app->screenshot("parallel-subtask-card");

    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        card = shown(*app, "AXButton", subtaskInput, 5s);
        if (card && app->click(*card))
            opened = eventually([&] { return !shown(*app, "AXButton", subtaskInput, 0ms); }, 5s);
    }
    EXPECT_TRUE(opened) << "the card did not bring its sub-tab to the front: " << app->describeTree();
    app->screenshot("parallel-subtask-subtab");
}

} // namespace
} // namespace kv::test
