// The system-1 agent end to end in a real tab on the loopback Go page: the stub's planner answers
// with a request, an explanation and a program that opens the page, clicks Go and logs the page
// text; the script runner runs it on the page, the verifier judges the real tab through the stub's
// Gemini-shaped verdict, and the run statuses, the end-of-run report and the annotation upload reach
// the stub in order. The cloud-function token is a sentinel that must never reach the log.

#include "app/agents/system1/System1Agent.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/system1/System1ScriptRunner.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationControllerHooks.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/MainActor.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs fn on a second thread while the calling thread keeps serving the desktop, so fn may block
// on work that needs that serving. It polls the future without waiting and serves for at most 180
// s; get then returns fn's value, or rethrows here what fn threw.
template <class F> auto system1ServedWhile(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    desktop::serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 180s);
    return result.get();
}

// Wraps text as the single part of a single candidate, so it sits at
// candidates[0].content.parts[0].text. The brace depth matters: the extra pair around the
// candidate and around the part makes each a one-element array, and with one pair fewer the JSON
// library would build a plain object.
std::string geminiReply(const std::string& text) {
    return json{
        {"candidates",
         {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}, {"finishReason", "STOP"}}}},
        {"usageMetadata", {{"promptTokenCount", 3}, {"candidatesTokenCount", 4}, {"totalTokenCount", 7}}},
        {"modelVersion", "gemini-2.0-flash"}}
        .dump();
}

TEST(System1AgentDesktop, ClicksGoOnARealTabAndReportsInOrder) {
    ASSERT_EQ(kv::test::missingDesktopPieces(), "") << "run under scripts/with-desktop";
    desktop::startBrowserDesktop();
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
    kv::test::StubServer stub(stubOptions);
    testing::FakeAccount account;
    account.signIn("user-7", "dev@example.test");
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));

    // dump adds the quotes and escapes, so the address can be pasted into the program below as a
    // complete string literal.
    const std::string address = json(stub.url("/pages/go.html")).dump();
    // The request block repeats the query word for word, which is what the check on result.request
    // relies on. The fenced program logs once, which gives the single output message expected
    // later.
    const std::string reply =
        "<request>\nClick Go and tell me the number\n</request>\n"
        "<explanation>\nI open the page, click Go and read the result.\n</explanation>\n"
        "```javascript\nopen(" +
        address + ");\nclick(\"Go\");\nconsole.log(pageContent());\n```";
    const json ok = json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    // The two model routes answer in different shapes: the planner's text and session id are plain
    // JSON fields, while the verifier's verdict is a raw body in the Gemini form. The success
    // conclusion in it is what leads to "run_complete success" and to no hand-over.
    stub.setScenario(
        {{"routes",
          {testing::route("POST", "/v2/planner",
                          json::array({{{"json", {{"text", reply}, {"session_id", "sess-1"}}}}})),
           testing::route("POST", "/v1/subtask_planner",
                          json::array({{{"body", geminiReply("<conclusion>\nsuccess\n</conclusion>\n"
                                                             "<explanation>\nThe page shows Done: 42.\n"
                                                             "</explanation>")}}})),
           testing::route("POST", "/staging/update_run_status", ok),
           testing::route("POST", "/staging/run_complete", ok),
           testing::route("POST", "/staging/create_verification_annotation_doc",
                          json::array({{{"status", 200}, {"json", {{"docId", "annotation-doc-1"}}}}})),
           testing::route("POST", "/default/s3_annotator_service", ok)}}});

    auto linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
    ASSERT_TRUE(linux.environment && linux.environment->accessibility) << "no accessibility bus";
    auto window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
    // The browser window is created by this test, so the locator is given the test's own process
    // id to find the web content.
    window->environment->webContentLocator =
        std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
    window->environment->agentEnvironment = linux.environment;
    window->environment->pageTreeText = writePageTreeText;
    auto tab = window->browser->createTab({});

    ConversationServices conversationServices;
    conversationServices.scheduler = std::make_shared<testing::ManualScheduler>();
    // The chat belongs to a fake tab, while the page actions go to the real one. Runner, critic
    // and agent all share this one conversation, so the explanation can be read from it at the
    // end.
    auto conversationTab = testing::FakeTab::make(conversationServices);
    auto conversation = conversationTab->actionManager();
    auto controllers = makeTabControllers(std::make_shared<BrowserTabControl>(tab), linux.environment,
                                          ControlMode::background, controllerHooks(conversation));
    // One source supplies the token of the native functions, the runner and the agent, so a single
    // cancel would reach all three. It has to stay in scope for the run; this test does not cancel
    // it.
    platform::CancellationSource session;
    NativeServices natives;
    natives.controller = controllers.general;
    // The controller pointer is captured by value, so the callback does not depend on the local
    // controllers variable, which is cleared during teardown.
    natives.scroll = [js = controllers.js](const agent::Value& v) { return js->scroll(v); };
    natives.tab = std::make_shared<BrowserScriptTab>(tab);
    natives.actionManager = conversation;
    natives.clock = agent::systemClockPointer();
    natives.token = session.token();
    JSAgentRunnerParts runnerParts;
    runnerParts.actionManager = conversation;
    runnerParts.tab = natives.tab;
    runnerParts.natives = makeNativeFunctions(natives);
    runnerParts.pageContent = [general = controllers.general] { return general->getPageContent(); };
    runnerParts.token = session.token();
    auto made = JSAgentRunner::create(std::move(runnerParts));
    ASSERT_TRUE(made) << made.error();
    std::shared_ptr<JSAgentRunner> runner = std::move(*made);

    CriticServices criticServices;
    // server is captured by reference; it is declared earlier in the test, so it outlives the
    // critic and the agent.
    criticServices.callSubtaskPlanner = [&server](nlohmann::ordered_json body, std::string_view path,
                                                  AgentType type,
                                                  const platform::CancellationToken& cancellation) {
        return server.callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    criticServices.adminBool = [](std::string_view) { return std::optional<bool>(true); };
    criticServices.adminInt = [](std::string_view) { return std::optional<std::int64_t>(); };
    auto critic = std::make_shared<Critic>(ControlMode::background, PlannerModel::gemini2flash,
                                           tabEvidence(tab, conversation), criticServices);

    System1Agent::Parts parts;
    parts.actionManager = conversation;
    parts.jsRunner = system1Runner(runner);
    parts.tab = browserSystem1Tab(tab);
    parts.services = System1Services::of(server);
    parts.services.verify = [critic](const VerificationRequest& request) { return critic->verify(request); };
    // The defaults mean no test mode and no internal user, so the query is sent to the planner
    // instead of being run as a program.
    parts.services.switches = [] { return System1Switches{}; };
    parts.token = session.token();
    auto system1 = std::make_unique<System1Agent>(std::move(parts));
    auto& agent = *system1;

    // Capturing begins before the run, so the token check near the end covers what the run and its
    // background tasks log.
    ScopedLoggerCapture log;
    // Statuses, the report and the uploads are background tasks that run does not wait for.
    // Waiting for them here, while the main thread still serves, makes the stub's request list
    // complete before it is read.
    const auto result = system1ServedWhile([&] {
        auto outcome = agent.run("Click Go and tell me the number", "");
        EXPECT_TRUE(agent.waitForTasks(120s));
        return outcome;
    });
    EXPECT_EQ(result.handOver, false);
    EXPECT_EQ(result.request, "Click Go and tell me the number");
    ASSERT_TRUE(result.status);

    // The page shows the result, and the chat the explanation.
    const auto output = runner->outputMessage();
    // Fatal on a mismatch, because the next line indexes the first message.
    ASSERT_EQ(output.size(), 1u);
    EXPECT_NE(output[0].find("Done: 42"), std::string::npos) << output[0];
    conversation->waitForChatChanges();
    bool explained = false;
    // The explanation joins the working monologue the run opened (or a row of its own without one).
    const auto says = [](const std::string& text) {
        return text.find("click Go and read the result") != std::string::npos;
    };
    for (const auto& item : conversation->debugOutputManager().items())
        explained = explained || says(item.message) || std::ranges::any_of(item.monologue, says);
    EXPECT_TRUE(explained);

    // What the stub heard, in order.
    std::vector<std::string> heard;
    json plannerBody;
    // Reduces each POST to a short label in arrival order, for example "status execution_outcome"
    // or "run_complete success", so that one vector comparison checks both content and order.
    for (const auto& request : stub.requests()) {
        const std::string path = request["path"];
        if (request["method"] != "POST")
            continue; // the page itself
        if (path == "/v2/planner")
            plannerBody = request["json"];
        if (path == "/staging/update_run_status")
            heard.push_back("status " + request["json"]["run_status_key"].get<std::string>());
        else if (path == "/staging/run_complete")
            heard.push_back("run_complete " + request["json"]["run_status"].get<std::string>());
        else if (path == "/default/s3_annotator_service") {
            // Step files and the verdict go to the same path, so the file name inside the body
            // tells them apart.
            const bool verification =
                request["body"].get<std::string>().find("verification.json") != std::string::npos;
            heard.push_back(verification ? "upload verification.json" : "upload step");
        } else
            heard.push_back(path);
        // Compares two booleans, so it fails both ways: when another request carries the token and
        // when an upload lacks it.
        EXPECT_EQ(request["body"].get<std::string>().find(testing::cloudFunctionToken) != std::string::npos,
                  path == "/default/s3_annotator_service")
            << path << ": the token travels only as the upload's key";
    }
    const auto steps = agent.successfulTrajectory().size();
    EXPECT_EQ(steps, 4u);
    std::vector<std::string> expected = {
        "/v2/planner",          "status execution_outcome",
        "/v1/subtask_planner",  "status model_verification",
        "run_complete success", "/staging/create_verification_annotation_doc"};
    // One upload is expected for each recorded step, followed by the verdict. With four steps the
    // list has 6 + 4 + 1 = 11 entries.
    for (std::size_t i = 0; i < steps; ++i)
        expected.push_back("upload step");
    expected.push_back("upload verification.json");
    EXPECT_EQ(heard, expected);
    for (const char* key : {"state", "url", "atree", "image", "page_title", "focused_element", "chatMessage"})
        EXPECT_TRUE(plannerBody.contains(key)) << key;
    EXPECT_EQ(plannerBody["goal"], "orvane_system1_planner");
    EXPECT_FALSE(log.contains(testing::cloudFunctionToken));

    // The blocking screenshot also needs this thread to serve. The picture is only an artefact: a
    // failed capture or encoding is skipped without failing the test.
    auto shot = system1ServedWhile([&] { return tab->pageAccess().screenshotBlocking(); });
    if (shot)
        if (auto png = shot->encodePng())
            std::ofstream(kv::test::artefactDir() / "system1-go-done.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
    // The agent goes first because it holds the runner and, through its verify callback, the
    // critic. The tab is released before the window whose browser created it.
    system1.reset();
    critic.reset();
    runner.reset();
    controllers = {};
    tab.reset();
    window.reset();
}

} // namespace
} // namespace kv::app
