// What the user's own model is asked during a task in the real program: a new user gave the browser
// only a model (the loopback stub, answering our prompts as a model does). The task typed into the
// chat starts with the fast agent, whose program types the name and then fails; the step agent takes
// over, submits the form and stops. The model is asked to plan, act and verify, nothing else: the
// lines the agents show while they work are worded by the built-in back end. The step agent's request
// tells the model which page it is on.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/FreshMachine.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/support/Desktop.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string handoverTask = "Type Ada Lovelace into the name field and press Submit";

// The openings of our prompts that the model is there for.
const std::string fastPlannerPrompt = "You are the agent of a web browser. The user asks";
const std::string stepPlannerPrompt = "You are the agent of a web browser and do a task one step at a time";
const std::string verifierPrompt = "You check the work of a browser agent";

json handoverScenario() {
    const std::string fast =
        "<explanation>\nI will type the name, then look for the button.\n</explanation>\n"
        "```javascript\nclick(\"Name\");\ntype(\"Ada Lovelace\");\n"
        "throw new Error(\"the Submit button is not there\");\n```";
    const std::string submit = "<explanation>\nI will send the form with the name typed in.\n</explanation>\n"
                               "```javascript\npress(\"Enter\");\n```";
    const std::string stop = "<explanation>\nThe form was sent.\n</explanation>\n```javascript\nstop();\n```";
    const std::string verdict = "<explanation>\nThe page welcomes Ada Lovelace.\n</explanation>\n"
                                "<conclusion>\nsuccess\n</conclusion>";
    return {{"routes",
             {modelRoute(fastPlannerPrompt, {modelSays(fast)}),
              modelRoute(stepPlannerPrompt, {modelSays(submit), modelSays(stop)}),
              modelRoute(verifierPrompt, {modelSays(verdict)}),
              {{"method", "POST"},
               {"path", "/v1/chat/completions"},
               {"replies", {{{"json", chatCompletion("Done.")}}}}}}}};
}

TEST(ModelRequestsDesktopTest, TheUsersModelIsAskedToPlanActAndVerifyOnlyAndTheStepAgentKnowsItsPage) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    StubServer::Options options;
    options.scenario = handoverScenario();
    options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    options.recordFile = artefactDir() / "handover-model-requests.jsonl";
    std::filesystem::remove(options.recordFile);
    StubServer model(options);
    UsersModelMachine machine(model);

    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    const std::string page = model.url("/pages/name-form.html");
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, page));
    ASSERT_TRUE(shown(*app, "AXStaticText", "Guest Book", 15s)) << app->describeTree();

    ASSERT_NO_FATAL_FAILURE(sendTask(*app, handoverTask));
    EXPECT_TRUE(app->findPageText("Welcome, Ada Lovelace", 90s))
        << "the form was not submitted with the name: " << app->describeTree();
    EXPECT_TRUE(sessionResult(*app, handoverTask, 90s)) << "the task's session did not end";
    app->screenshot("handover-done");

    // Every request to the model is one of our planner or verifier prompts; the step agent's carry
    // the page the step is planned on.
    std::map<std::string, int> asked;
    for (const auto& seen : model.requests()) {
        if (seen.value("path", "") != "/v1/chat/completions")
            continue;
        const std::string body = seen.value("body", "");
        std::string kind = "other: " + body.substr(0, 300);
        for (const auto& prompt : {fastPlannerPrompt, stepPlannerPrompt, verifierPrompt})
            if (body.find(prompt) != std::string::npos)
                kind = prompt;
        ++asked[kind];
        // The title is the page's at that step: the greeting once the form was sent.
        if (kind != stepPlannerPrompt)
            continue;
        const auto line = body.find("Current page: Guest Book");
        EXPECT_TRUE(line != std::string::npos && body.find(" (" + page + ")\\n", line) != std::string::npos)
            << "the step request names no current page: " << body.substr(0, 3000);
    }
    EXPECT_EQ(asked[fastPlannerPrompt], 1);
    EXPECT_EQ(asked[stepPlannerPrompt], 2);
    int total = 0;
    for (const auto& [kind, count] : asked) {
        total += count;
        EXPECT_TRUE(kind == fastPlannerPrompt || kind == stepPlannerPrompt || kind == verifierPrompt)
            << count << " requests of " << kind;
    }
    EXPECT_LE(total, 6) << "model requests of the task";
    std::printf("model requests of the task: %d\n", total);
}

} // namespace
} // namespace kv::test
