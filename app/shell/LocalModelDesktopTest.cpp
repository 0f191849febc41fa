// A new user who gave the browser only a model: an OpenAI-compatible endpoint (the loopback stub,
// answering our prompts as a model does) and its name, no back end and no key. Past onboarding and
// the local sign-in, the user opens a form page and types a task into the chat; the built-in back end
// plans it with that model, the program fills in the name and submits the form, and the chat shows
// the plan's explanation. The model saw our planner prompt with the task in it, and nothing left the
// machine: every proxy variable points at a listener that must see no connection. Without a model the
// same task gets the notice saying what to set up, whose button opens the settings sheet's Model
// section. A model that refuses the key, and then a model server that is down, end the task at once
// with the cause in the chat and that button, without asking the model again.

#include "app/shell/testing/AgentTaskRoutes.h"
#include "app/shell/testing/ErrandSite.h"
#include "app/shell/testing/FreshMachine.h"
#include "app/shell/testing/UsersModelMachine.h"
#include "backend/model/ModelSettings.h"
#include "tests/support/Desktop.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string task = "Type Ada Lovelace into the name field and press Submit";
const std::string explanation = "I will type Ada Lovelace into the Name field and press Submit.";

// A listener on loopback that nobody should call: connections wait in its backlog, and
// connectionsSeen() takes and counts them.
class ConnectionRecorder {
public:
    ConnectionRecorder() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 128) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        port_ = ntohs(address.sin_port);
    }
    ~ConnectionRecorder() { ::close(fd_); }
    ConnectionRecorder(const ConnectionRecorder&) = delete;
    ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    int connectionsSeen() {
        for (int taken; (taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(taken);
            ++seen_;
        }
        return seen_;
    }

private:
    int fd_;
    int port_ = 0;
    int seen_ = 0;
};

// The model's answers, as a model answers our prompts: the planner's explanation and program, the
// verifier's verdict, and a plain answer to anything else.
json modelScenario() {
    const std::string program = "<explanation>\n" + explanation +
                                "\n</explanation>\n```javascript\nclick(\"Name\");\ntype(\"Ada "
                                "Lovelace\");\nclick(\"Submit\");\n```";
    const std::string verdict =
        "<explanation>\nThe page now welcomes Ada Lovelace, so the form was "
        "submitted with that name.\n</explanation>\n<conclusion>\nsuccess\n</conclusion>";
    return {{"routes",
             {modelRoute("You are the agent of a web browser. The user asks", {modelSays(program)}),
              modelRoute("You check the work of a browser agent", {modelSays(verdict)}),
              {{"method", "POST"},
               {"path", "/v1/chat/completions"},
               {"replies", {{{"json", chatCompletion("Done.")}}}}}}}};
}

// Every proxy variable points at the listener, loopback excepted.
void routeOtherHostsTo(const ConnectionRecorder& proxy, FreshMachine& machine) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        machine.environment.emplace_back(name, proxy.url());
    machine.environment.emplace_back("no_proxy", "127.0.0.1,localhost");
    machine.environment.emplace_back("NO_PROXY", "127.0.0.1,localhost");
}

StubServer::Options modelOptions() {
    StubServer::Options options;
    options.scenario = modelScenario();
    options.staticDir = sourceDir() / "tests" / "fixtures" / "pages";
    // The model's request log, kept with the screenshots.
    options.recordFile = artefactDir() / "model-requests.jsonl";
    std::filesystem::remove(options.recordFile);
    return options;
}

TEST(LocalModelDesktopTest, ATaskTypedInTheChatIsPlannedByTheUsersModelAndDoneOnThePage) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    StubServer model(modelOptions());
    ConnectionRecorder proxy;
    UsersModelMachine machine(model);
    routeOtherHostsTo(proxy, machine);

    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    const std::string page = model.url("/pages/name-form.html");
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, page));
    ASSERT_TRUE(shown(*app, "AXStaticText", "Guest Book", 15s)) << app->describeTree();
    app->screenshot("form-page");

    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    EXPECT_TRUE(app->findPageText("Welcome, Ada Lovelace", 60s))
        << "the form was not submitted with the name: " << app->describeTree();
    EXPECT_TRUE(shown(*app, "AXStaticText", explanation, 30s))
        << "the plan's explanation in the chat: " << app->describeTree();
    const auto result = sessionResult(*app, task, 60s);
    EXPECT_TRUE(result) << "the task's session did not end";
    app->screenshot("task-done");

    // The planner prompt with the task reached the model, without a key of ours.
    bool planned = false;
    for (const auto& seen : model.requests()) {
        if (seen.value("path", "") != "/v1/chat/completions")
            continue;
        const std::string body = seen.value("body", "");
        planned = planned || (body.find("You are the agent of a web browser") != std::string::npos &&
                              body.find(task) != std::string::npos);
        EXPECT_FALSE(seen["headers"].contains("authorization")) << seen.dump();
        EXPECT_EQ(seen["json"].value("model", ""), "local-model");
    }
    EXPECT_TRUE(planned) << model.requests().dump(1);
    EXPECT_EQ(proxy.connectionsSeen(), 0) << "the browser reached for another host";
}

TEST(LocalModelDesktopTest, WithoutAModelATypedTaskGetsTheNoticeWhoseButtonOpensTheModelSection) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    StubServer pages(modelOptions());
    ConnectionRecorder proxy;
    FreshMachine machine;
    routeOtherHostsTo(proxy, machine);

    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, pages.url("/pages/name-form.html")));
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    EXPECT_TRUE(shown(*app, "AXStaticText", backend::noModelMessage, 15s)) << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "Oops.", 0ms));
    auto open = shown(*app, "AXButton", "Open Model Settings");
    ASSERT_TRUE(open) << app->describeTree();
    app->screenshot("model-notice");

    ASSERT_TRUE(app->click(*open));
    ASSERT_NE(app->process().waitForWindow("Settings", 15s), 0u);
    EXPECT_TRUE(shown(*app, "AXTextField", "Endpoint URL")) << app->describeTree();
    app->screenshot("model-section");
    for (const auto& seen : pages.requests())
        EXPECT_NE(seen.value("path", ""), "/v1/chat/completions") << "a model was asked without being set up";
    EXPECT_EQ(proxy.connectionsSeen(), 0) << "the browser reached for another host";
}

// The chat line of a task that stopped on a model failure.
std::string stoppedBecause(const std::string& cause) {
    return "The task stopped: the model could not be asked. " + cause +
           " Check the model in Settings \u2192 Model.";
}

TEST(LocalModelDesktopTest, ARefusedKeyAndAStoppedModelServerEndTheTaskWithTheCauseAndTheSettingsButton) {
    KV_REQUIRE_DESKTOP();
    ASSERT_TRUE(setAccessibilitySwitch(true));
    StubServer pages(modelOptions());
    StubServer::Options refusing;
    refusing.scenario = {{"routes",
                          {{{"method", "POST"},
                            {"path", "/v1/chat/completions"},
                            {"replies",
                             {{{"status", 401},
                               {"json",
                                {{"error",
                                  {{"message", "Incorrect API key provided."},
                                   {"type", "invalid_request_error"},
                                   {"code", "invalid_api_key"}}}}}}}}}}}};
    // Held in an optional: resetting it stops the server midway.
    std::optional<StubServer> model(std::in_place, refusing);
    ConnectionRecorder proxy;
    UsersModelMachine machine(*model);
    routeOtherHostsTo(proxy, machine);

    auto app = machine.start();
    ASSERT_NO_FATAL_FAILURE(signInOnLocalPage(*app));
    ASSERT_NO_FATAL_FAILURE(openAddress(*app, pages.url("/pages/name-form.html")));
    ASSERT_TRUE(shown(*app, "AXStaticText", "Guest Book", 15s)) << app->describeTree();

    ASSERT_NO_FATAL_FAILURE(sendTask(*app, task));
    EXPECT_TRUE(sessionResult(*app, task, 60s)) << "the task's session did not end";
    const std::string refused = "local-model at " + model->baseUrl() +
                                "/v1 refused the request (HTTP 401): Incorrect API key provided.";
    EXPECT_TRUE(shown(*app, "AXStaticText", stoppedBecause(refused), 15s)) << app->describeTree();
    const auto first = shown(*app, "AXButton", "Open Model Settings");
    ASSERT_TRUE(first) << app->describeTree();
    app->screenshot("model-refused-key");
    EXPECT_EQ(modelRequests(*model), 1u) << "a refused key is not asked again: " << model->requests().dump(1);
    for (const char* hidden : {"Have I completed your task?", "Oops.", "Planning mistake",
                               "Sorry I cannot complete this task. Please try again later."})
        EXPECT_FALSE(shown(*app, "AXStaticText", hidden, 0ms)) << hidden;

    // The server is gone: the second task stops as well, its button in a row below the first one's
    // (the chat keeps only the latest failure's button).
    model.reset();
    const std::string again = "Type Grace Hopper into the name field and press Submit";
    ASSERT_NO_FATAL_FAILURE(sendTask(*app, again));
    EXPECT_TRUE(sessionResult(*app, again, 60s)) << "the second task's session did not end";
    EXPECT_TRUE(eventually(
        [&] {
            const auto latest = shown(*app, "AXButton", "Open Model Settings", 0ms);
            return latest && latest->frame.origin.y > first->frame.origin.y;
        },
        15s, 500ms))
        << app->describeTree();
    EXPECT_FALSE(shown(*app, "AXStaticText", "Have I completed your task?", 0ms));
    app->screenshot("model-server-stopped");
    EXPECT_EQ(proxy.connectionsSeen(), 0) << "the browser reached for another host";
}

} // namespace
} // namespace kv::test
