// What the chat shows of a finished task, read row by row through assistive technology in the real
// program, whose agents are planned by the user's own model (the loopback stub answering our prompts
// as a model does). A question about the page: the plan's sentence, then the answer to the user,
// once (the page's own answer, which it is written from, is not shown beside it), then the question
// whether the task was done. A plan of
// subtasks: the plan's sentence, each step's picture of the page before the step's own sentence, the
// plan's answer once, then the question, with no picture after them. The model offers no follow-up
// question that could be used ("[]"), and the chat shows no heading for them with nothing under it.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ChatRows.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string verdict =
    "<explanation>\nThe answer holds it.\n</explanation>\n<conclusion>\nsuccess\n</conclusion>";

// The answer as a model streams it, in two pieces.
json streamed(const std::string& text) {
    json chunks = json::array();
    const std::size_t half = text.size() / 2;
    for (const std::string& piece : {text.substr(0, half), text.substr(half)}) {
        const json chunk = {{"id", "chatcmpl-local"},
                            {"object", "chat.completion.chunk"},
                            {"model", "local-model"},
                            {"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}};
        chunks.push_back({{"data", "data: " + chunk.dump() + "\n\n"}});
    }
    chunks.push_back({{"data", "data: [DONE]\n\n"}});
    return {{"headers", {{"Content-Type", "text/event-stream"}}}, {"chunks", chunks}};
}

StubServer::Options modelOptions(json routes) {
    routes.push_back(modelRoute("", {modelSays("[]")})); // follow-up questions and the rest
    StubServer::Options options;
    options.scenario = {{"routes", std::move(routes)}};
    options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    options.recordFile = artefactDir() / "model-requests.jsonl";
    std::filesystem::remove(options.recordFile);
    return options;
}

// Runs the task on the Guest Book page and waits until the chat shows the rows expected.
void expectRows(UsersModelMachine& machine, StubServer& model, const std::string& task,
                const std::vector<std::string>& expected, const std::string& shot) {
    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, model.url("/pages/name-form.html")));
    ASSERT_TRUE(shown(*app, "AXStaticText", "Guest Book", 15s)) << app->describeTree();
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    EXPECT_TRUE(sessionResult(*app, task, 90s)) << "the task's session did not end";
    std::vector<std::string> rows;
    const bool ordered = eventually(
        [&] {
            rows = chatRows(*app, task);
            return rows == expected;
        },
        30s, 500ms);
    app->screenshot(shot);
    EXPECT_TRUE(ordered) << "the chat reads:" << listed(rows) << "\nexpected:" << listed(expected);
}

class ChatOrderDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        KV_REQUIRE_DESKTOP();
        ASSERT_TRUE(setAccessibilitySwitch(true));
    }
};

TEST_F(ChatOrderDesktopTest, APageAnswerFollowsThePlanSentenceOnce) {
    const std::string task = "What is this page for?";
    const std::string plan = "<explanation>\nI will read the page and answer.\n</explanation>\n"
                             "```javascript\nsummarize(\"What is this page for?\");\n```";
    const std::string fromPage = "The page is a guest book that collects visitors' names.";
    const std::string toUser = "This page is a guest book: visitors leave their names.";
    StubServer model(modelOptions(
        json::array({modelRoute("You are the agent of a web browser. The user asks", {modelSays(plan)}),
                     modelRoute("respond to this question given the page content", {streamed(fromPage)}),
                     modelRoute("You check the work of a browser agent", {modelSays(verdict)}),
                     modelRoute("web browsing agent and expert analyst", {streamed(toUser)})})));
    UsersModelMachine machine(model);
    expectRows(machine, model, task,
               {task, "Working monologue", "I will read the page and answer.", toUser,
                "Have I completed your task?"},
               "page-answer");
}

TEST_F(ChatOrderDesktopTest, APlanOfSubtasksShowsEachStepsPictureBeforeItAndItsAnswerOnceAtTheEnd) {
    const std::string task = "Tell me the heading of this page";
    const std::string plan =
        "<explanation>\nI will have the heading read and tell you.\n</explanation>\n```javascript\n"
        "const heading = subtask(\"Read the page's main heading\", \"string\");\n"
        "console.log(\"The heading is \" + heading);\n```";
    const std::string firstStep =
        "<explanation>\nI move to the next field.\n</explanation>\n```javascript\npress(\"Tab\");\n```";
    const std::string secondStep =
        "<explanation>\nThe heading reads Guest Book.\n</explanation>\n```javascript\nreturn \"Guest "
        "Book\";\n```";
    StubServer model(modelOptions(
        json::array({modelRoute("You plan tasks in a web browser", {modelSays(plan)}),
                     modelRoute("You are a subtask agent of a web browser",
                                {modelSays(firstStep), modelSays(secondStep)}),
                     modelRoute("You check the work of a browser agent", {modelSays(verdict)})})));
    UsersModelMachine machine(model, {}, json{{"use2LevelPlanner", true}, {"allowSubtasks", true}});
    expectRows(machine, model, task,
               {task, "I will have the heading read and tell you.", stepPicture, "I move to the next field.",
                stepPicture, "The heading reads Guest Book.", "The heading is Guest Book",
                "Have I completed your task?"},
               "subtasks-answer");
}

} // namespace
} // namespace kv::test
