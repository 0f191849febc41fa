// How a task that cannot be done ends, in the real program whose agents are planned by the user's own
// model (the loopback stub answering our prompts as a competent model would). A button that does
// nothing: the model asks for the same click on a page that stays as it was, and the run stops after
// a few steps with a line that names what failed, in every agent path (the fast agent alone, the fast
// agent handing over to the step agent, the planner with its subtasks). A model server that stops
// answering midway (an error status, a dropped connection) ends the task with the cause and the
// button to the model's settings, and so does one that fails only the answer closing a task done. None
// of them asks "Have I completed your task?".

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string orderTask = "Save my order";
const std::string doneQuestion = "Have I completed your task?";
const std::string fastAgentPrompt = "You are the agent of a web browser. The user asks";
const std::string stepAgentPrompt = "You are the agent of a web browser and do a task one step at a time";
const std::string subtaskAgentPrompt = "You are a subtask agent of a web browser";
const std::string planPrompt = "You plan tasks in a web browser";
const std::string verifierPrompt = "You check the work of a browser agent";
const std::string closingAnswerPrompt = "You are Kevolta, a web browsing agent and expert analyst";

std::string step(const std::string& explanation, const std::string& code) {
    return "<explanation>\n" + explanation + "\n</explanation>\n```javascript\n" + code + "\n```";
}

const std::string notDone =
    "<explanation>\nThe page still shows the order form: nothing was saved.\n</explanation>\n<conclusion>\n"
    "failure\n</conclusion>";

// The step agents' answer on the order form: a click on the numbered "Save order" button, as a model
// reads its number off the page's elements. Every such prompt carries the page; the routes before
// these take the prompts of the other agents.
json clicksOnTheButton() {
    json routes = json::array();
    for (int id = 0; id < 40; ++id)
        for (const char* after : {" ", ">"})
            routes.push_back(modelRoute(
                "<button id=" + std::to_string(id) + after,
                {modelSays(step("I will press Save order.", "click(" + std::to_string(id) + ");"))}));
    return routes;
}

StubServer::Options modelServer(json routes) {
    routes.push_back(modelRoute("", {modelSays("[]")})); // follow-up questions, explanations and the rest
    StubServer::Options options;
    options.scenario = {{"routes", std::move(routes)}};
    options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    options.recordFile = artefactDir() / "model-requests.jsonl";
    std::filesystem::remove(options.recordFile);
    return options;
}

std::size_t requestsWith(const StubServer& model, const std::string& promptPiece) {
    std::size_t count = 0;
    for (const auto& seen : model.requests())
        count += seen.value("path", "") == "/v1/chat/completions" &&
                 seen.value("body", "").find(promptPiece) != std::string::npos;
    return count;
}

// The first chat line that starts with the opening, waiting for it.
std::optional<std::string> lineStartingWith(AppDriver& app, const std::string& opening,
                                            std::chrono::milliseconds limit) {
    std::optional<std::string> found;
    eventually(
        [&] {
            for (const auto& widget : app.findEvery({"AXStaticText"}))
                if (widget.name.starts_with(opening)) {
                    found = widget.name;
                    return true;
                }
            return false;
        },
        limit, 500ms);
    return found;
}

struct TaskRun {
    std::unique_ptr<AppDriver> app;
    std::optional<std::string> result;
};

// Signs in, opens the page, sends the task and waits for the end of its session.
void runTask(UsersModelMachine& machine, StubServer& model, const std::string& page,
             const std::string& heading, const std::string& task, TaskRun& run) {
    run.app = machine.start();
    auto& app = *run.app;
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(app));
    ASSERT_NO_FATAL_FAILURE(openAddress(app, model.url("/pages/" + page)));
    ASSERT_TRUE(shown(app, "AXStaticText", heading, 15s)) << app.describeTree();
    ASSERT_NO_FATAL_FAILURE(sendTask(app, task));
    run.result = sessionResult(app, task, 180s);
    ASSERT_TRUE(run.result) << "the task's session did not end: " << app.describeTree();
}

class RunEndingDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(setAccessibilitySwitch(true));
    }
};

// The fast agent alone (the slower one switched off): its program clicks, the verifier sees nothing
// done, and the chat says so with the verifier's reason.
TEST_F(RunEndingDesktopTest, AButtonThatDoesNothingEndsTheFastAgentAloneWithTheVerifiersReason) {
    StubServer model(modelServer(json::array(
        {modelRoute(fastAgentPrompt, {modelSays(step("I will press Save order.", "click(\"Save order\");"))}),
         modelRoute(verifierPrompt, {modelSays(notDone)})})));
    UsersModelMachine machine(model, {}, json{{"isSystem2Enabled", false}});
    TaskRun run;
    ASSERT_NO_FATAL_FAILURE(runTask(machine, model, "dead-button.html", "Order Form", orderTask, run));
    auto& app = *run.app;
    EXPECT_TRUE(shown(app, "AXStaticText",
                      "The task is not done: The page still shows the order form: nothing was saved.", 15s))
        << app.describeTree();
    app.screenshot("fast-agent-not-done");
    EXPECT_FALSE(shown(app, "AXStaticText", doneQuestion, 0ms));
    EXPECT_EQ(requestsWith(model, fastAgentPrompt), 1u);
}

// The fast agent's click does nothing, the step agent takes over and asks for the same click on the
// unchanged page: it stops on the third, naming the action.
TEST_F(RunEndingDesktopTest, AButtonThatDoesNothingStopsTheStepAgentWithinThreeStepsNamingTheAction) {
    json routes = json::array(
        {modelRoute(fastAgentPrompt, {modelSays(step("I will press Save order.", "click(\"Save order\");"))}),
         modelRoute(verifierPrompt, {modelSays(notDone)})});
    for (auto& route : clicksOnTheButton())
        routes.push_back(std::move(route));
    StubServer model(modelServer(std::move(routes)));
    UsersModelMachine machine(model);
    TaskRun run;
    ASSERT_NO_FATAL_FAILURE(runTask(machine, model, "dead-button.html", "Order Form", orderTask, run));
    auto& app = *run.app;
    const auto line = lineStartingWith(app, "The task stopped: \"click(", 15s);
    app.screenshot("step-agent-stopped");
    ASSERT_TRUE(line) << app.describeTree();
    EXPECT_NE(line->find("Save order"), std::string::npos) << *line;
    // The click runs without effect, or the program reports it could not finish it: either way the
    // line says so, with the count.
    EXPECT_NE(line->find(" 3 times in a row"), std::string::npos) << *line;
    // The first click may move the focus onto the button; from then on the page stays as it is.
    EXPECT_LE(requestsWith(model, stepAgentPrompt), 4u);
    EXPECT_FALSE(shown(app, "AXStaticText", doneQuestion, 0ms));
}

// The planner's subtask clicks the button until its agent stops; the next plan fails the same way on
// the same page, and the planner stops too, with the failure.
TEST_F(RunEndingDesktopTest, AButtonThatDoesNothingStopsThePlannersReplansWithTheFailure) {
    json routes = json::array(
        {modelRoute(planPrompt,
                    {modelSays(step("I will have the order saved.",
                                    "subtask(\"Press the Save order button\", \"undefined\");"))}),
         modelRoute(verifierPrompt, {modelSays(notDone)})});
    for (auto& route : clicksOnTheButton())
        routes.push_back(std::move(route));
    StubServer model(modelServer(std::move(routes)));
    UsersModelMachine machine(model, {}, json{{"use2LevelPlanner", true}, {"allowSubtasks", true}});
    TaskRun run;
    ASSERT_NO_FATAL_FAILURE(runTask(machine, model, "dead-button.html", "Order Form", orderTask, run));
    auto& app = *run.app;
    const auto subtaskLine = lineStartingWith(app, "The task stopped: \"click(", 15s);
    const auto planLine = lineStartingWith(app, "The task stopped: the plan failed", 15s);
    app.screenshot("planner-stopped");
    ASSERT_TRUE(subtaskLine) << app.describeTree();
    EXPECT_NE(subtaskLine->find("Save order"), std::string::npos) << *subtaskLine;
    ASSERT_TRUE(planLine) << app.describeTree();
    EXPECT_NE(planLine->find("Press the Save order button"), std::string::npos) << *planLine;
    EXPECT_LE(requestsWith(model, planPrompt), 3u);
    EXPECT_LE(requestsWith(model, subtaskAgentPrompt), 12u);
    EXPECT_FALSE(shown(app, "AXStaticText", doneQuestion, 0ms));
}

// The model server answers the plan and the step, then fails the verdict: with an error status in
// the fast agent's run, with a dropped connection in a subtask of the planner's.
TEST_F(RunEndingDesktopTest, AModelServerThatStopsMidTaskEndsWithTheCauseAndTheSettingsButton) {
    struct Case {
        const char* name;
        json routes;
        json settings;
        std::string task;
    };
    const json serverError = {{"status", 500},
                              {"json", {{"error", {{"message", "The server had an error."}}}}}};
    const json dropped = {{"drop", "before_headers"}};
    const Case cases[] = {
        {"fast agent, error status",
         json::array({modelRoute(fastAgentPrompt,
                                 {modelSays(step("I will press Save order.", "click(\"Save order\");"))}),
                      modelRoute(verifierPrompt, {serverError})}),
         json::object(), orderTask},
        {"planner's subtask, dropped connection",
         json::array(
             {modelRoute(planPrompt,
                         {modelSays(step("I will have the heading read.",
                                         "const heading = subtask(\"Read the main heading\", \"string\");\n"
                                         "console.log(heading);"))}),
              modelRoute(subtaskAgentPrompt,
                         {modelSays(step("It reads Order Form.", "return \"Order Form\";"))}),
              modelRoute(verifierPrompt, {dropped})}),
         json{{"use2LevelPlanner", true}, {"allowSubtasks", true}}, "What is the main heading?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubServer model(modelServer(c.routes));
        UsersModelMachine machine(model, {}, c.settings);
        TaskRun run;
        ASSERT_NO_FATAL_FAILURE(runTask(machine, model, "dead-button.html", "Order Form", c.task, run));
        auto& app = *run.app;
        const auto line = lineStartingWith(app, "The task stopped: the model could not be asked.", 15s);
        app.screenshot(std::string("model-stopped-") + (c.settings.empty() ? "fast" : "planner"));
        ASSERT_TRUE(line) << app.describeTree();
        EXPECT_TRUE(line->ends_with("Check the model in Settings \u2192 Model.")) << *line;
        EXPECT_TRUE(shown(app, "AXButton", "Open Model Settings")) << app.describeTree();
        EXPECT_FALSE(shown(app, "AXStaticText", doneQuestion, 0ms));
        EXPECT_GE(requestsWith(model, verifierPrompt), 1u);
    }
}

// The fast agent's task is done and verified, but the model server fails the answer that closes it:
// the chat says the answer could not be written and why, with the button to the model's settings,
// instead of asking whether the task was done.
TEST_F(RunEndingDesktopTest, AModelServerThatFailsTheClosingAnswerEndsWithTheCause) {
    const json serverError = {{"status", 500},
                              {"json", {{"error", {{"message", "The server had an error."}}}}}};
    const std::string done =
        "<explanation>\nThe order was saved.\n</explanation>\n<conclusion>\nsuccess\n</conclusion>";
    StubServer model(modelServer(json::array(
        {modelRoute(fastAgentPrompt, {modelSays(step("I will press Save order.", "click(\"Save order\");"))}),
         modelRoute(verifierPrompt, {modelSays(done)}), modelRoute(closingAnswerPrompt, {serverError})})));
    UsersModelMachine machine(model, {}, json{{"isSystem2Enabled", false}});
    TaskRun run;
    ASSERT_NO_FATAL_FAILURE(runTask(machine, model, "dead-button.html", "Order Form", orderTask, run));
    auto& app = *run.app;
    const auto line = lineStartingWith(app, "The answer could not be written: ", 15s);
    app.screenshot("closing-answer-failed");
    ASSERT_TRUE(line) << app.describeTree();
    EXPECT_TRUE(line->ends_with("Check the model in Settings \u2192 Model.")) << *line;
    // The cause is the status and the model server's own words.
    EXPECT_NE(line->find("(HTTP 500): The server had an error. Check"), std::string::npos) << *line;
    EXPECT_TRUE(shown(app, "AXButton", "Open Model Settings")) << app.describeTree();
    EXPECT_FALSE(shown(app, "AXStaticText", doneQuestion, 0ms));
    EXPECT_EQ(requestsWith(model, closingAnswerPrompt), 1u);
}

} // namespace
} // namespace kv::test
