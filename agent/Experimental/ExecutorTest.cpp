/*
 * Drives whole executor turns against a scripted model and checks the requests it received, the
 * returned code and the recorded state. ExecutorFixture wires a temporary cache folder, fake
 * services and an agent to one executor, and its next() repeats the same subtask with a chosen
 * observation. Generator and reflection requests reach the same model, so the tests separate them
 * by system prompt. Most message checks compare full strings, so a change to the wording or
 * spacing in the executor shows up here.
 */
#include "agent/Experimental/Executor.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/GraphSearchPrompts.h"
#include "agent/Experimental/testing/ScriptedModel.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::agent {
namespace {

using testing::ScriptedModel;

// Works only because prepareFirstTurn gives the reflection agent this exact prompt before its
// first request.
bool isReflection(const ScriptedModel::Request& r) {
    return r.system == graphSearchPrompts::executorReflection();
}

// The executor is declared after the agent it refers to, so it is destroyed first. The model's
// rule captures this, so a fixture must stay where it was built.
struct ExecutorFixture {
    kv::test::TempDir cache;
    testing::ServicesFixture fixture;
    Agent agent{Agent::Options{.ownController = OwnController::none}};
    std::unique_ptr<Executor> executor;
    std::string reply = "(Grounded Action)\n```Swift\nClick(id: 1)\n```";

    explicit ExecutorFixture(ExecutorOptions options = {}) {
        // reply is read at each request, so a test can change it between two turns.
        fixture.model.rule = [this](const ScriptedModel::Request& r) {
            return isReflection(r) ? std::string("Try the menu.") : reply;
        };
        executor =
            std::make_unique<Executor>(agent, fixture.services(cache.path(), testing::bytesEmbedding()),
                                       std::make_shared<GroundingAgent>(), options);
    }

    std::pair<InfoDictionary, std::string> next(InfoDictionary observation = {
                                                    {"accessibility_tree", "TREE"}}) {
        return executor->generateNextAction("Task", "How to Task", "Open menu", "Use the File menu",
                                            {Option("Save", ""), Option("Close", "")},
                                            {Option("Start app", "")}, observation);
    }
    std::vector<ScriptedModel::Request> generatorRequests() const {
        return fixture.model.requestsWhere([](const auto& r) { return !isReflection(r); });
    }
};

TEST(ExecutorTest, FirstTurnSetsThePromptAndRemindsOfTheSubtask) {
    ExecutorFixture f;
    auto [info, code] = f.next({{"accessibility_tree", "TREE"}, {"screenshot", "iVBORw0KGgo"}});
    EXPECT_EQ(code, "Click(id: 1)");
    // There is no trajectory to comment on yet, so the first turn makes a single request.
    EXPECT_TRUE(f.fixture.model.requestsWhere(isReflection).empty());
    const auto requests = f.generatorRequests();
    ASSERT_EQ(requests.size(), 1u);
    // "copied" and "Files" come from the services fixture. No space separates the active app's
    // full stop from "Remember", and the comparison pins that down.
    EXPECT_EQ(requests[0].last,
              "Accessibility Tree: TREE\nText Buffer = [copied].\nThe current open applications "
              "are [\"Files\"] and the active app is .Remember only complete the subtask: Open "
              "menu\nYou can use this extra information for completing the current subtask: Use "
              "the File menu.");
    EXPECT_TRUE(requests[0].image);
    const std::string& system = requests[0].system;
    for (const char* placeholder :
         {"SUBTASK_DESCRIPTION", "TASK_DESCRIPTION", "FUTURE_SUBTASKS", "COMPLETED_SUBTASKS", "CURRENT_OS"})
        EXPECT_EQ(system.find(placeholder), std::string::npos) << placeholder;
    // This check guards the replacement order. With TASK_DESCRIPTION replaced first, the loop
    // above would still pass, because "SUBTask" contains none of the placeholders.
    EXPECT_NE(system.find("{Open menu}"), std::string::npos);
    EXPECT_NE(system.find("Save, Close"), std::string::npos);
    EXPECT_NE(system.find("Start app"), std::string::npos);
    EXPECT_NE(system.find("Linux"), std::string::npos);

    // Comparing vectors checks the order of the keys as well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : info.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"current_subtask", "current_subtask_info", "executor_plan",
                                              "linearized_accessibility_tree", "plan_code", "reflection",
                                              "num_input_tokens_executor", "num_output_tokens_executor",
                                              "executor_cost"}));
    EXPECT_EQ(info["plan_code"], "Click(id: 1)");
    EXPECT_EQ(info["reflection"], "");
    EXPECT_EQ(f.executor->turn_count, 1);
    EXPECT_EQ(f.executor->tree_inputs, (std::vector<std::string>{"TREE"}));
}

TEST(ExecutorTest, SecondTurnReflectsOnTheTrajectory) {
    ExecutorFixture f;
    f.next();
    f.reply = "```Swift\nDone()\n```";
    // The empty observation has no tree, so the message below shows an empty one.
    auto [info, code] = f.next({});
    const auto reflections = f.fixture.model.requestsWhere(isReflection);
    ASSERT_EQ(reflections.size(), 1u);
    // The trajectory holds the first reply in full, prose and fences included. The second plan is
    // not in it, because the critique is requested before that plan exists.
    EXPECT_EQ(reflections[0].last, "Task Description: Open menu\nInstruction: Use the File menu\nCurrent "
                                   "Trajectory:\n(Grounded Action)\n```Swift\nClick(id: 1)\n```");
    const auto requests = f.generatorRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The subtask reminder is absent, as it is added on turn 0 only.
    EXPECT_EQ(requests[1].last,
              "You may use the reflection on the previous trajectory: Try the menu.\nAccessibility "
              "Tree: \nText Buffer = [copied].\nThe current open applications are [\"Files\"] and "
              "the active app is .");
    EXPECT_EQ(info["reflection"], "Try the menu.");
    EXPECT_EQ(info["linearized_accessibility_tree"], "");
    EXPECT_EQ(code, "Done()");

    // After a reset the next turn is a first turn again.
    f.executor->reset();
    f.next();
    // The count stays at 1: reset() put turn_count back to 0, so this turn asked for no critique.
    EXPECT_EQ(f.fixture.model.requestsWhere(isReflection).size(), 1u);
}

TEST(ExecutorTest, PlanCodeOfReplies) {
    struct Case {
        std::string reply;
        std::string expected;
    };
    // In the first case the closing fence shares a line with the code, and the default is
    // expected. An empty reply gives empty code instead of the default, unfenced text is taken
    // whole, and prose around a fenced block is dropped.
    const std::vector<Case> cases = {
        {"```Swift\nWait()```", defaultPlanCode},
        {"", ""},
        {"Wait(waitTime: 1)", "Wait(waitTime: 1)"},
        {"text\n```swift\nType(text: \"{x}\")\n```\nmore", "Type(text: \"{x}\")"},
    };
    for (const Case& c : cases) {
        ExecutorFixture f;
        f.reply = c.reply;
        auto [info, code] = f.next();
        EXPECT_EQ(code, c.expected) << c.reply;
        EXPECT_EQ(info["plan_code"], c.expected) << c.reply;
        // The history keeps the raw reply, even where the returned code is the default.
        EXPECT_EQ(f.executor->planner_history, (std::vector<std::string>{c.reply}));
    }
}

TEST(ExecutorTest, CancellingAgentGetsNothing) {
    ExecutorFixture f;
    f.agent.isCancelling = true;
    auto [info, code] = f.next();
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(code, "");
    // An untouched counter means that a later call would still be a first turn.
    EXPECT_EQ(f.executor->turn_count, 0);
    EXPECT_TRUE(f.fixture.model.requests().empty());
}

TEST(ExecutorTest, CostRatesAndRunningTotals) {
    // The hexadecimal literal fixes every bit of the product 15 * 0.000001; writing the rate as
    // 0.000015 would give a neighbouring double and fail.
    EXPECT_EQ(executorOutputRate, 0x1.f75104d551d68p-17);
    EXPECT_EQ(executorInputRate, 0.000005);
    ExecutorFixture f;
    // Usage from before the turn must show up in the result. The scripted reply adds none, so the
    // totals stay at 2000 and 300, and the cost is 0.01 + 0.0045 = 0.0145.
    f.agent.addTokenUsage({2000, 300, 2300});
    auto [info, code] = f.next();
    EXPECT_EQ(info["num_input_tokens_executor"], 2000.0);
    EXPECT_EQ(info["num_output_tokens_executor"], 300.0);
    EXPECT_EQ(info["executor_cost"].get<double>(), 2000 * 0.000005 + 300 * (15 * 0.000001));
}

TEST(ExecutorTest, SubtaskExperienceOnTheFirstTurn) {
    ExecutorFixture f({.useSubtaskExperience = true});
    // Identical to the query the executor builds from the arguments in next().
    const std::string key =
        "Task:\nHow to Task\n\nSubtask: Open menu\nSubtask Instruction: Use the File menu";
    // ofstream does not create missing folders, so the directory has to exist first.
    std::filesystem::create_directories(f.cache.path() / "Orvane/kb");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // turn reads it.
    std::ofstream(f.cache.path() / "Orvane/kb" / knowledgeFiles::subtaskExperience)
        << nlohmann::json{{key, "own"}, {"Task:\nHow to Other\n\nSubtask: Open menu", "Press Ctrl+M"}}.dump();
    f.next();
    const auto requests = f.generatorRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The entry stored under the query's own key is passed over, and the other subtask's text
    // follows the instruction "Task".
    EXPECT_NE(requests[0].system.find(
                  "Task\nYou may refer to the following similar subtask experience if you think "
                  "its useful:\nTask:\nHow to Other\n\nSubtask: Open menu\nPress Ctrl+M\"."),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(f.cache.path() / "Orvane/kb" / knowledgeFiles::embeddings));
}

} // namespace
} // namespace kv::agent
