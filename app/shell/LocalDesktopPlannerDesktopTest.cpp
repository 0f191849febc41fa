// A desktop task planned by the user's own model: a new user gave the browser only a model (the
// loopback stub, answering our prompts as a model does) and no back end. A local client asks over the
// command channel for a desktop task without naming an agent; the program's default desktop agent asks
// the built-in back end for its next program, the back end puts its desktop planner prompt, with the
// task and the front window's numbered elements, to the user's model, and the program carries out the
// model's program on the GTK fixture in front: its button is pressed once and the client hears the
// task's outcome with the value the program returned. With the GTK 4 fixture in front, the program
// clicks a text field and types into it.

#include "agent/Experimental/Env.h"
#include "agent/Services/testing/FrontFixture.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string task = "Press the button once";
const std::string desktopPrompt = "You are an agent that works on the user's Linux desktop";

// The model answers our desktop planner prompt with `program` (which ends the task), and anything else
// plainly.
json modelScenario(const std::string& program) {
    return {{"routes",
             {{{"method", "POST"},
               {"path", "/v1/chat/completions"},
               {"body_contains", desktopPrompt},
               {"replies", {{{"json", chatCompletion(program)}}}}},
              {{"method", "POST"},
               {"path", "/v1/chat/completions"},
               {"replies", {{{"json", chatCompletion("Done.")}}}}}}}};
}

// The number of the element whose description holds `text` in the front window, once two readings
// agree: the program's desktop agent numbers the same window the same way.
long long elementId(FixtureProcess& fixture, const std::string& text) {
    if (!fixture.waitForEvent({{"event", "late-label"}}))
        ADD_FAILURE() << "the fixture never added its late label";
    std::optional<long long> previous;
    std::string tree;
    for (int attempt = 0; attempt < 5; ++attempt) {
        agent::Env env({}, {.observations = agent::desktopObservationSources(
                                agent::testing::linuxEnvironmentForTest().environment)});
        const agent::TextObservation observed = env.textObservation(false);
        tree = observed.a11yTree.value_or("");
        std::optional<long long> found;
        for (const auto& [id, box] : observed.idToBoundingBox)
            if (box.description.find(text) != std::string::npos)
                found = id;
        if (found && found == previous)
            return *found;
        previous = found;
    }
    ADD_FAILURE() << "no steady " << text << " element in\n" << tree;
    return -1;
}

TEST(LocalDesktopPlannerDesktopTest, AChannelDesktopTaskIsPlannedByTheUsersModelAndDoneOnTheFixture) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(agent::testing::linuxEnvironmentReadyForTest());
    StubServer::Options modelOptions;
    modelOptions.recordFile = artefactDir() / "desktop-planner-model-requests.jsonl";
    fs::remove(modelOptions.recordFile);
    StubServer model(modelOptions);
    UsersModelMachine machine(model, {}, json{{"onboardingFinished", true}});
    auto app = machine.start();
    DesktopTaskClient client(machine.applicationId, machine.channelKeyFile());
    ASSERT_TRUE(client.keyWritten()) << "the channel key for local clients";

    unsigned long window = 0;
    auto fixture = agent::testing::startFixtureInFront(window);
    ASSERT_TRUE(fixture);
    const long long pressMe = elementId(*fixture, kv::fixture::texts::pressMe);
    ASSERT_GE(pressMe, 0);
    model.setScenario(modelScenario("<explanation>\nI will press the Press Me button once.\n</explanation>\n"
                                    "```javascript\nclick({id: " +
                                    std::to_string(pressMe) + "});\nreturn \"pressed\";\n```"));

    ASSERT_EQ(client.send(task), "");
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}, 90s))
        << "the fixture's button was not pressed";
    const auto outcome = client.outcome();
    ASSERT_TRUE(outcome) << "the client heard no outcome";
    const auto& reply = *outcome;
    EXPECT_EQ(reply.value("request_id", ""), "task-1");
    const std::string result = reply["info"].value("result", "");
    EXPECT_TRUE(result == "done" || result == "Success") << reply.dump();
    EXPECT_EQ(reply["info"].value("value", ""), "pressed") << "what the program returned: " << reply.dump();
    EXPECT_EQ(reply.dump().find("could not be reached"), std::string::npos) << reply.dump();
    EXPECT_TRUE(fixture->eventsMatching({{"event", "label"}, {"text", "Pressed 2 times"}}).empty());
    app->screenshot("desktop-task-done");

    // The user's model saw our desktop planner prompt with the task and the window's button.
    bool planned = false;
    for (const auto& seen : model.requests()) {
        if (seen.value("path", "") != "/v1/chat/completions")
            continue;
        const std::string body = seen.value("body", "");
        planned = planned ||
                  (body.find(desktopPrompt) != std::string::npos && body.find(task) != std::string::npos &&
                   body.find(kv::fixture::texts::pressMe) != std::string::npos);
        EXPECT_EQ(seen["json"].value("model", ""), "local-model");
    }
    EXPECT_TRUE(planned) << model.requests().dump(1);
}

// A GTK 4 program in front: the model's program clicks its numbered text field and types into it, and
// the field holds the text.
TEST(LocalDesktopPlannerDesktopTest, AChannelDesktopTaskTypesIntoAGtk4ProgramsField) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(agent::testing::linuxEnvironmentReadyForTest());
    StubServer model;
    UsersModelMachine machine(model, {}, json{{"onboardingFinished", true}});
    auto app = machine.start();
    DesktopTaskClient client(machine.applicationId, machine.channelKeyFile());
    ASSERT_TRUE(client.keyWritten()) << "the channel key for local clients";

    unsigned long window = 0;
    auto fixture = agent::testing::startFixtureInFront(window, FixtureApp::gtk4);
    ASSERT_TRUE(fixture);
    const long long field = elementId(*fixture, kv::fixture::texts::typeHere);
    ASSERT_GE(field, 0);
    model.setScenario(modelScenario("<explanation>\nI will type the name into the field.\n</explanation>\n"
                                    "```javascript\nclick({id: " +
                                    std::to_string(field) +
                                    "});\ntype({text: \"Ada Lovelace\"});\nreturn \"typed\";\n```"));

    ASSERT_EQ(client.send("Type Ada Lovelace into the field"), "");
    const auto outcome = client.outcome(90s);
    ASSERT_TRUE(outcome) << "the client heard no outcome";
    EXPECT_TRUE(fixture->waitForEvent(
        {{"event", "text"}, {"widget", kv::fixture::texts::typeHere}, {"text", "Ada Lovelace"}}))
        << "the field does not hold the text: " << outcome->dump();
    EXPECT_EQ((*outcome)["info"].value("result", ""), "done") << outcome->dump();
    EXPECT_EQ((*outcome)["info"].value("value", ""), "typed") << outcome->dump();
    app->screenshot("gtk4-field-typed");
}

} // namespace
} // namespace kv::test
