// The desktop planner runner end to end: the GTK fixture in front, the shared agent running
// Act(task:agent:) with Orvane0, the planner and the language service on the loopback stub.

#include "agent/Experimental/DesktopRunner.h"

#include "agent/Core/ReturnValueText.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "agent/Services/testing/FrontFixture.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kv::agent {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string plannerPath = "/hipaa-staging/v1/planner/desktop";
const std::string languageServicePath = "/Language-service-with-streaming/language_service_3";

// Builds a stub reply whose text sits at candidates[0].content.parts[0].text. The extra brace
// level around content and around text makes a one-element array, since nlohmann::json reads a
// list of pairs led by strings as an object. The text holds an explanation tag and a javascript
// fence, the two pieces Env::step looks for.
json plannerReply(const std::string& code) {
    const std::string text =
        "<explanation>\nPress the button.\n</explanation>\n```javascript\n" + code + "\n```";
    return {{"status", 200}, {"json", {{"candidates", {{{"content", {{"parts", {{{"text", text}}}}}}}}}}}};
}

class DesktopRunnerDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kv::test::missingDesktopPieces().empty())
            return; // the test body reports it
        ASSERT_TRUE(testing::linuxEnvironmentReadyForTest());
        unsigned long window = 0;
        fixture = testing::startFixtureInFront(window);
        ASSERT_TRUE(fixture);
        agent = &sharedAgent(testing::linuxEnvironmentForTest().environment);
        runner = installDesktopRunner(*agent, testing::serverStubContext(stub.port()));
    }
    void TearDown() override {
        // The pointer stays null when SetUp left early. The agent outlives the single test, so a
        // cancel flag set during the pointer test has to be cleared or it would carry into the
        // next run.
        if (agent)
            agent->isCancelling = false;
    }

    // The id of "Press Me" in an observation of our own: the runner's first observation numbers the
    // same window the same way.
    long long pressMeId() {
        // Setting only the observation sources is enough, because textObservation uses neither the
        // clock nor the runner parts.
        Env env({},
                {.observations = desktopObservationSources(testing::linuxEnvironmentForTest().environment)});
        const TextObservation text = env.textObservation(false);
        for (const auto& [id, box] : text.idToBoundingBox)
            if (box.description.find(kv::fixture::texts::pressMe) != std::string::npos)
                return id;
        ADD_FAILURE() << "no Press Me box in\n" << text.a11yTree.value_or("");
        // Ids count up from 0, so -1 cannot clash with a real one and the caller's ASSERT_GE stops
        // the test; ADD_FAILURE alone records the failure and goes on.
        return -1;
    }

    // Runs the act primitive through the shared agent on a worker.
    std::future<Agent::RunResult> act() {
        // A separate thread lets the test body time the run and move the pointer meanwhile. The
        // future of std::async waits for its thread when destroyed, so a test that leaves early
        // still lasts until the run ends.
        return std::async(std::launch::async, [this] {
            return agent->runCode("Act(task: \"Press the button twice\", agent: \"Orvane0\")");
        });
    }

    kv::test::StubServer stub;
    std::unique_ptr<kv::test::FixtureProcess> fixture;
    Agent* agent = nullptr;
    std::shared_ptr<Runner> runner;
};

TEST_F(DesktopRunnerDesktopTest, PressTheButtonTwice) {
    KV_REQUIRE_DESKTOP();
    const long long id = pressMeId();
    ASSERT_GE(id, 0);
    // The doubled backslash reaches the script as \d+, matching a label such as Pressed 2 times.
    // Both clicks can use one id because the box table is fixed for the length of a script.
    const std::string code =
        "click({id: " + std::to_string(id) + "});\nclick({id: " + std::to_string(id) +
        "});\nconst page = pageContent();\nconst status = page.text.match(/Pressed \\d+ times/);\n"
        "return status ? status[0] : page.text;";
    stub.setScenario(
        {{"routes", {{{"method", "POST"}, {"path", plannerPath}, {"replies", {plannerReply(code)}}}}}});

    auto run = act();
    ASSERT_EQ(run.wait_for(120s), std::future_status::ready);
    const auto [kind, outcome] = run.get();
    EXPECT_EQ(kind, OutcomeType::success);
    ASSERT_TRUE(outcome);
    const auto last = agent->outcome();
    ASSERT_TRUE(last);

    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 2 times"}}));
    EXPECT_TRUE(fixture->eventsMatching({{"event", "label"}, {"text", "Pressed 3 times"}}).empty());

    const std::string generated = runner->generatedCode();
    // The replay code has to name the button by its description: ids are handed out afresh for
    // each observation and would mean nothing in a later run.
    EXPECT_NE(generated.find("concept: \""), std::string::npos) << generated;
    EXPECT_NE(generated.find(kv::fixture::texts::pressMe), std::string::npos) << generated;
    EXPECT_EQ(generated.find("id: " + std::to_string(id)), std::string::npos) << generated;

    const json requests = stub.requests();
    // One request only: the script's return makes Env::step report done, so the planner has
    // nothing more to answer.
    ASSERT_EQ(requests.size(), 1u);
    const json& body = requests[0]["json"];
    for (const char* key :
         {"purpose", "query", "return_type", "top_level_plan_code", "action_history", "atree",
          "focused_element_description", "frontmost_app_name", "screenshot_full", "screenshot_full_SoM",
          "url", "enable_knowledge_retrieval", "model", "thinking_budget"})
        EXPECT_TRUE(body.contains(key)) << key;
    EXPECT_EQ(body["purpose"], "get_flat_plan");
    EXPECT_EQ(body["query"], "Press the button twice");
    EXPECT_LE(body["screenshot_full"].get<std::string>().size(), 1'000'000u);
    EXPECT_FALSE(body["screenshot_full_SoM"].get<std::string>().empty());
    // The act primitive's outcome carries the program's value.
    EXPECT_EQ(stringifyValue(outcome->returnValue()), "Pressed 2 times");
}

TEST_F(DesktopRunnerDesktopTest, ARunawayScriptFails) {
    KV_REQUIRE_DESKTOP();
    // The script calls no primitive and has no exit, so neither the step limit nor a return can
    // end it. It has to be stopped from outside, and the test expects a plain failure without a
    // second plan request.
    stub.setScenario(
        {{"routes",
          {{{"method", "POST"}, {"path", plannerPath}, {"replies", {plannerReply("while (true) {}")}}}}}});
    auto run = act();
    ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
    const auto [kind, outcome] = run.get();
    EXPECT_EQ(kind, OutcomeType::failure);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(stub.requests().size(), 1u);
}

TEST_F(DesktopRunnerDesktopTest, PointerAtTheLeftEdgeCancelsAnAsk) {
    KV_REQUIRE_DESKTOP();
    // The answer is held back for 20 seconds while the wait for the run below is 15, so a run that
    // ends in time was cancelled and did not simply receive its answer.
    json late = {{"status", 200}, {"delay_ms", 20000}, {"json", {{"choices", json::array()}}}};
    stub.setScenario({{"routes",
                       {{{"method", "POST"},
                         {"path", plannerPath},
                         {"replies", {plannerReply("ask('Which?'); return 1")}}},
                        {{"method", "POST"}, {"path", languageServicePath}, {"replies", {late}}}}}});
    Display* display = XOpenDisplay(nullptr);
    ASSERT_TRUE(display);
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 400, 300);
    XSync(display, False);

    auto run = act();
    // Once the question is with the language service, the user pushes the pointer to the left edge.
    bool asked = false;
    // Polls up to 600 times with 50 ms between, about 30 seconds. Moving the pointer earlier could
    // cancel the run before the question is in flight, which is not the case under test.
    for (int i = 0; i < 600 && !asked; ++i) {
        for (const auto& request : stub.requests())
            asked = asked || request["path"] == languageServicePath;
        if (!asked)
            std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(asked);
    const int height = DisplayHeight(display, DefaultScreen(display));
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, 0, height / 2);
    XSync(display, False);
    XCloseDisplay(display);

    ASSERT_EQ(run.wait_for(15s), std::future_status::ready) << "the Stop must reach the call in flight";
    const auto [kind, outcome] = run.get();
    EXPECT_EQ(kind, OutcomeType::canceled);
}

} // namespace
} // namespace kv::agent
