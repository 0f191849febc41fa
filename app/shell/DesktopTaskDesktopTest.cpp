// A desktop task reaches the real, running program from its entry point, the command channel: a
// client with the channel key asks for "Press the button once" on the desktop; the program's shared
// agent runs the graph-search loop on the GTK fixture in front, its models answered by the loopback
// stub through the user's model configuration (the key and server the program was given), presses
// the fixture's button, and the client hears the outcome. The same task with only Settings → Model
// set up (an endpoint under a path prefix, a model name and a key) asks that model, and looks things
// up with the local embedding where the endpoint has none, which the program's log says. With the
// program's own window in front, the agent's press into its page is confirmed by the page.

#include "tests/support/Desktop.h"
#include "agent/Experimental/GroundingAgent.h"
#include "agent/Kevolax/FrontmostApplication.h"
#include "agent/Services/testing/FrontFixture.h"
#include "app/shell/testing/ProgramMachine.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "llm/Configuration.h"
#include "tests/support/AppDriver.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* openaiKey = "sk-user-openai-0123456789";

// The number of the "Press Me" row in the front window's table, once two readings agree: the
// program's agent numbers the same window the same way.
long long pressMeId(FixtureProcess& fixture) {
    if (!fixture.waitForEvent({{"event", "late-label"}}))
        ADD_FAILURE() << "the fixture never added its late label";
    const auto& environment = agent::testing::linuxTestEnvironment();
    std::string previous;
    for (int attempt = 0; attempt < 5; ++attempt) {
        agent::GroundingAgent reader;
        auto window = agent::Kevolax::getFrontmostAppWindow(environment);
        if (!window)
            break;
        const std::string table = reader.linearizedAccessibilityTree(*window);
        if (table == previous) {
            std::istringstream lines(table);
            for (std::string line; std::getline(lines, line);)
                if (line.find(kv::fixture::texts::pressMe) != std::string::npos)
                    return std::stoll(line.substr(0, line.find('\t')));
            break;
        }
        previous = table;
    }
    ADD_FAILURE() << "no steady Press Me row in\n" << previous;
    return -1;
}

class DesktopTaskDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { KV_REQUIRE_DESKTOP(); }
};

TEST_F(DesktopTaskDesktopTest, AClientsDesktopTaskPressesTheFixturesButton) {
    ASSERT_TRUE(agent::testing::linuxEnvironmentReadyForTest());
    TempDir dir;
    StubServer stub;
    AppDriverOptions options;
    options.program = binaryDir() / "app" / "kevolta";
    const std::string id = "com.kevolta.KevoltaBrowser.d" + std::to_string(getpid());
    options.environment = {{"SECRET_BACKEND", "file"},
                           {"SECRET_FILE_TEST_PATH", (dir / "secrets.keyring").string()},
                           {"SECRET_FILE_TEST_PASSWORD", "test-only"},
                           {"KV_APPLICATION_ID", id},
                           {llm::environmentName("llm.openai.apiKey"), openaiKey}};
    for (const auto& [key, value] :
         std::vector<std::pair<std::string, std::string>>{{"llm.openai.host", "127.0.0.1"},
                                                          {"llm.openai.port", std::to_string(stub.port())},
                                                          {"llm.openai.scheme", "http"}})
        options.environment.emplace_back(llm::environmentName(key), value);
    options.readyTimeout = 60s;
    auto app = AppDriver::start(std::move(options));
    DesktopTaskClient client(id, app->home() / ".config" / "kevolta" / "channel-key");
    ASSERT_TRUE(client.keyWritten()) << "the channel key for local clients";

    unsigned long window = 0;
    auto fixture = agent::testing::startFixtureInFront(window);
    ASSERT_TRUE(fixture);
    const long long pressMe = pressMeId(*fixture);
    ASSERT_GE(pressMe, 0);
    stub.setScenario(graphSearchRoutes("Click(id: " + std::to_string(pressMe) + ")"));

    ASSERT_EQ(client.send("Press the button once", "Orvane"), "");
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}, 90s))
        << "the fixture's button was not pressed";
    const auto reply = client.outcome();
    ASSERT_TRUE(reply) << "the client heard no outcome";
    EXPECT_EQ(reply->value("request_id", ""), "task-1");
    EXPECT_EQ((*reply)["info"]["result"], "Success") << reply->dump();

    // The models were asked with the user's key, at the server the user configured.
    int chats = 0;
    for (const auto& request : stub.requests())
        if (request["path"] == "/v1/chat/completions") {
            ++chats;
            EXPECT_EQ(request["headers"].value("authorization", ""), std::string("Bearer ") + openaiKey);
        }
    EXPECT_GE(chats, 2);
}

TEST_F(DesktopTaskDesktopTest, WithOnlyTheUsersModelSetUpTheGraphSearchAgentAsksIt) {
    ASSERT_TRUE(agent::testing::linuxEnvironmentReadyForTest());
    StubServer model;
    const std::string prefix = "/gateway";
    const std::string userKey = "sk-users-own-model-key-0123";
    UsersModelMachine machine(model, {.path = prefix + "/v1", .name = "users-model"},
                              json{{"onboardingFinished", true}});
    const fs::path log = machine.dir / "app.log";
    machine.environment.emplace_back(llm::environmentName("backend.model.apiKey"), userKey);
    machine.environment.emplace_back("KEVOLTA_APP_LOG", log.string());
    auto app = machine.start();
    DesktopTaskClient client(machine.applicationId, machine.channelKeyFile());
    ASSERT_TRUE(client.keyWritten()) << "the channel key for local clients";

    unsigned long window = 0;
    auto fixture = agent::testing::startFixtureInFront(window);
    ASSERT_TRUE(fixture);
    const long long pressMe = pressMeId(*fixture);
    ASSERT_GE(pressMe, 0);
    model.setScenario(
        graphSearchRoutes("Click(id: " + std::to_string(pressMe) + ")", prefix, Embeddings::none));

    ASSERT_EQ(client.send("Press the button once", "Orvane"), "");
    EXPECT_TRUE(fixture->waitForEvent({{"event", "label"}, {"text", "Pressed 1 times"}}, 90s))
        << "the fixture's button was not pressed";
    const auto reply = client.outcome();
    ASSERT_TRUE(reply) << "the client heard no outcome";
    EXPECT_EQ((*reply)["info"]["result"], "Success") << reply->dump();
    app->screenshot("orvane-users-model-done");

    // The user's model was asked under the endpoint's prefix, by its name, with the user's key.
    int chats = 0;
    for (const auto& request : model.requests()) {
        const std::string path = request.value("path", "");
        if (path != prefix + "/v1/chat/completions" && path != prefix + "/v1/embeddings")
            continue;
        chats += path.ends_with("/chat/completions");
        EXPECT_EQ(request["json"].value("model", ""), "users-model") << path;
        EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer " + userKey) << path;
    }
    EXPECT_GE(chats, 2) << model.requests().dump(1);
    // The endpoint has no embeddings: the log says the local embedding stands in.
    std::ifstream in(log);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("gives no embeddings"), std::string::npos) << logged;
    EXPECT_NE(logged.find("local embedding"), std::string::npos) << logged;
}

// The program's own window in front, showing a page whose words answer no press (no handler, no
// focus, nothing drawn): the client's task has the program's agent press them, and the page itself
// confirms that it received the press, where nothing else could.
TEST_F(DesktopTaskDesktopTest, APressIntoTheProgramsOwnPageIsConfirmedByThePage) {
    ASSERT_TRUE(agent::testing::linuxEnvironmentReadyForTest());
    Machine machine(json{{"onboardingFinished", true}, {"showFullChat", false}});
    const std::string id = "com.kevolta.KevoltaBrowser.q" + std::to_string(getpid());
    machine.environment = {{"KV_APPLICATION_ID", id}, {llm::environmentName("llm.openai.apiKey"), openaiKey}};
    machine.configuration = {{"llm.openai.host", "127.0.0.1"},
                             {"llm.openai.port", std::to_string(machine.stub.port())},
                             {"llm.openai.scheme", "http"}};
    machine.setExtraRoutes(graphSearchRoutes("Click(\"Nothing answers here\")")["routes"]);
    machine.errorOutput = ProcessOptions::ErrorOutput::capture;
    auto app = machine.start();
    DesktopTaskClient client(id, app->home() / ".config" / "kevolta" / "channel-key");
    ASSERT_TRUE(client.keyWritten()) << "the channel key for local clients";
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, machine.stub.url("/pages/quiet-press.html")));
    ASSERT_TRUE(app->findPageText("Nothing answers here", 20s)) << app->describeTree();

    ASSERT_EQ(client.send("Press the quiet words once", "Orvane"), "");
    const auto reply = client.outcome(90s);
    ASSERT_TRUE(reply) << "the client heard no outcome";
    EXPECT_EQ((*reply)["info"]["result"], "Success") << reply->dump();
    app->screenshot("quiet-press-confirmed-by-the-page");
    const std::string said = app->process().errorOutput();
    EXPECT_NE(said.find("The press was confirmed by the page"), std::string::npos) << said;
}

// Controls the page draws without an accessible object of their own (icon-only send, reply, like and
// more buttons named only by a class, an aria-label or a glyph, a block styled as a submit button) and a
// link word that stands in its sentence after the same word in plain text: the program's own agent
// presses each of them, never the instruction sentence that names them all nor the plain word.
TEST_F(DesktopTaskDesktopTest, ControlsThePageDrawsWithoutAnAccessibleObjectArePressed) {
    ASSERT_TRUE(agent::testing::linuxEnvironmentReadyForTest());
    Machine machine(json{{"onboardingFinished", true}, {"showFullChat", false}});
    const std::string id = "com.kevolta.KevoltaBrowser.c" + std::to_string(getpid());
    machine.environment = {{"KV_APPLICATION_ID", id}, {llm::environmentName("llm.openai.apiKey"), openaiKey}};
    machine.configuration = {{"llm.openai.host", "127.0.0.1"},
                             {"llm.openai.port", std::to_string(machine.stub.port())},
                             {"llm.openai.scheme", "http"}};
    machine.setExtraRoutes(
        graphSearchRoutes("Click(\"Send\")\nClick(\"Reply\")\nClick(\"Like\")\n"
                          "Click(\"More\")\nClick(\"Search\")\nClick(\"draft\")")["routes"]);
    machine.errorOutput = ProcessOptions::ErrorOutput::capture;
    auto app = machine.start();
    DesktopTaskClient client(id, app->home() / ".config" / "kevolta" / "channel-key");
    ASSERT_TRUE(client.keyWritten()) << "the channel key for local clients";
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, machine.stub.url("/pages/icon-controls.html")));
    ASSERT_TRUE(app->findPageText("Nothing pressed", 20s)) << app->describeTree();

    ASSERT_EQ(client.send("Send, reply, like, open more, search and open the draft", "Orvane"), "");
    const auto reply = client.outcome(120s);
    ASSERT_TRUE(reply) << "the client heard no outcome";
    app->screenshot("icon-controls-pressed");
    EXPECT_TRUE(app->findPageText("Pressed: send, reply, like, more, search, draft", 5s))
        << app->describeTree() << app->process().errorOutput();
    EXPECT_EQ((*reply)["info"]["result"], "Success") << reply->dump();
}

} // namespace
} // namespace kv::test
