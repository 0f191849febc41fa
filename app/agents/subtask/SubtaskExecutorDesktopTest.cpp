// The subtask executor end to end in a real tab on the loopback Go page, started through its direct
// entry as the session starts it for the "S1 worker" option: the stub's subtask planner answers
// with pivotal ids, an explanation and a program that clicks Go and returns 42; a fresh system-2
// runner runs it on the page, the verifier judges the real tab through the stub's Anthropic-shaped
// verdict, and the run statuses, the "system2_subtask_event" record and the annotation uploads reach
// the stub.

#include "app/agents/subtask/SubtaskBrowserTab.h"
#include "app/agents/subtask/SubtaskExecutor.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/browser/KevoltaWebView.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs a blocking call on a second thread while the calling thread stays in the desktop's serving
// loop, then hands back the call's result. The 180 s limit ends only the serving: get() still
// waits for fn to return. An exception thrown by fn comes out of get() on the calling thread.
template <class F> auto executorServedWhile(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    // Polling with a zero wait never holds up the loop. It depends on std::launch::async above, as
    // a deferred future would never report ready.
    desktop::serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 180s);
    return result.get();
}

TEST(SubtaskExecutorDesktop, ClicksGoAndReturnsTheNumberAfterTheVerifierAgrees) {
    ASSERT_EQ(kv::test::missingDesktopPieces(), "") << "run under scripts/with-desktop";
    desktop::startBrowserDesktop();
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
    kv::test::StubServer stub(stubOptions);
    testing::FakeAccount account;
    // This user id comes back as the event's user_id near the end.
    account.signIn("user-7", "dev@example.test");
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));

    // Each part of the reply is checked later: the explanation in the chat, the fenced program in
    // the event's trajectory, and the 42 as the outcome's return value.
    const std::string reply = "pivotal ids: 0, 1\n<explanation>\nI press Go and read the number it shows.\n"
                              "</explanation>\n```javascript\nclick(\"Go\");\nreturn 42;\n```";
    // The explanation inside this verdict becomes the text of the final run status, without its
    // tags and surrounding newlines.
    const std::string verdict =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe page shows Done: 42.\n"
        "</explanation>";
    const json ok = json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    stub.setScenario(
        {{"routes",
          {testing::route("POST", "/v2/planner/system2",
                          json::array({{{"json", {{"text", reply}, {"session_id", "sub-1"}}}}})),
           testing::route("POST", "/v1/subtask_planner",
                          json::array({{{"json", {{"content", {{{"type", "text"}, {"text", verdict}}}}}}}})),
           testing::route("POST", "/staging/update_run_status", ok),
           testing::route("POST", "/staging/system2_subtask_event", ok),
           testing::route("POST", "/staging/create_verification_annotation_doc",
                          json::array({{{"status", 200}, {"json", {{"docId", "annotation-doc-1"}}}}})),
           testing::route("POST", "/default/s3_annotator_service", ok)}}});

    // The immediate get() keeps this step sequential; async only moves the construction off the
    // test's thread.
    auto linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
    ASSERT_TRUE(linux.environment && linux.environment->accessibility) << "no accessibility bus";
    auto window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
    // The locator is given this process's own id because the browser window is created here, not
    // in a separate application.
    window->environment->webContentLocator =
        std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
    window->environment->agentEnvironment = linux.environment;
    window->environment->pageTreeText = writePageTreeText;
    auto tab = window->browser->createTab({});
    // The page has to be loaded before the run, since the planner request carries its address and
    // the program clicks on it.
    auto loaded = desktop::loadAndWait(*tab, stub.url("/pages/go.html"));
    ASSERT_TRUE(loaded && loaded->result() == agent::OutcomeType::success);
    tab->setAgentIsRunning(true);

    ConversationServices conversationServices;
    conversationServices.scheduler = std::make_shared<testing::ManualScheduler>();
    auto conversationTab = testing::FakeTab::make(conversationServices);
    auto conversation = conversationTab->actionManager();
    // The event must carry this id as its session_id, not the "sub-1" that the planner's reply
    // contains.
    conversation->setCurrentSessionId("sess-1");

    CriticServices criticServices;
    // The server is captured by reference, so it must outlive the critic and the executor that
    // shares it; declaring it earlier in the test ensures that.
    criticServices.callSubtaskPlanner = [&server](nlohmann::ordered_json body, std::string_view path,
                                                  AgentType type,
                                                  const platform::CancellationToken& cancellation) {
        return server.callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    // The critic sees each boolean setting as on, whereas the executor's own lookup below turns
    // one off and leaves the others unset.
    criticServices.adminBool = [](std::string_view) { return std::optional<bool>(true); };
    criticServices.adminInt = [](std::string_view) { return std::optional<std::int64_t>(); };
    auto critic = std::make_shared<Critic>(ControlMode::background, PlannerModel::claude35Sonnet,
                                           tabEvidence(tab, conversation), criticServices);

    platform::CancellationSource session;
    // The run starts in background mode, the one scriptFailed switches to after a frame mismatch.
    auto parts = SubtaskExecutorParts::forCreator(SubtaskCreator::sessionS1Worker,
                                                  SubtaskCreatorState{.mode = ControlMode::background});
    parts.actionManager = conversation;
    parts.token = session.token();
    // This assignment fills the whole service set, so it comes before the individual overrides;
    // placed after them it would discard them.
    parts.services = SubtaskServices::of(server);
    // Capturing the shared pointer by value keeps the critic alive as long as the executor can ask
    // for a verdict.
    parts.services.verify = [critic](const VerificationRequest& request) { return critic->verify(request); };
    parts.services.adminBool = [](std::string_view key) -> std::optional<bool> {
        if (key == "adminVisionEnabled")
            return false; // the marks picture is not what this run is about
        return std::nullopt;
    };
    parts.services.adminInt = [](std::string_view) { return std::optional<std::int64_t>(); };
    // The tab's services are attached while parts is still owned here, because the executor takes
    // it by move next. The tab gets the same session token as the executor.
    attachBrowserTab(
        parts.services,
        SubtaskBrowserTabParts{tab, linux.environment, conversation, nullptr, {}, {}, session.token(), {}});
    SubtaskExecutor executor(std::move(parts));

    // Capture begins before the run so that the log checks below cover all of it.
    ScopedLoggerCapture log;
    // Waiting for the tasks inside the served call lets work still pending when run() returns
    // finish before the stub's requests are read. EXPECT is used because ASSERT cannot return from
    // a lambda that yields a value.
    const auto outcome = executorServedWhile([&] {
        auto result = executor.run("Click Go and return the number", {}, sessionRunArguments());
        EXPECT_TRUE(executor.waitForTasks(120s));
        return result;
    });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->result(), agent::OutcomeType::success) << log.contains("Subtask code return value");
    const auto value = outcome->returnValue();
    // The number may arrive as an integer or as a double, so both are tried and one must match. 42
    // is exact in a double, which makes plain equality sound.
    const auto* whole = value.get<std::int64_t>();
    const auto* real = value.get<double>();
    ASSERT_TRUE(whole || real) << static_cast<int>(value.kind());
    EXPECT_EQ(whole ? double(*whole) : *real, 42.0);

    // The page shows the result, and the chat the explanation.
    auto& view = static_cast<KevoltaWebView&>(tab->webView());
    // The program returns a literal 42, so the return value alone does not prove the click; the
    // revealed result element does. The script's answer comes back as text, hence "false" in
    // quotes.
    EXPECT_EQ(desktop::callInPage(view, "return document.getElementById('result').hidden;"), "false");
    // Pending chat changes must be applied before the items are read, or the explanation could be
    // missed.
    conversation->waitForChatChanges();
    bool explained = false;
    for (const auto& item : conversation->debugOutputManager().items())
        explained = explained || item.message.find("I press Go and read the number") != std::string::npos;
    EXPECT_TRUE(explained);

    // What the stub heard.
    std::vector<std::string> statuses;
    // Both stay null if their request never arrives, and a later request would overwrite an
    // earlier one.
    json plannerBody;
    json event;
    std::size_t annotationUploads = 0;
    bool annotationDoc = false;
    for (const auto& request : stub.requests()) {
        if (request["method"] != "POST")
            continue;
        const std::string path = request["path"];
        if (path == "/v2/planner/system2")
            plannerBody = request["json"];
        else if (path == "/staging/update_run_status") {
            EXPECT_EQ(request["json"]["run_status_type"], "orvane1_subtask");
            // Dumping to compact text keeps key, value and arrival order comparable in one vector.
            statuses.push_back(request["json"]["run_status_value"].dump());
        } else if (path == "/staging/system2_subtask_event")
            event = request["json"];
        else if (path == "/staging/create_verification_annotation_doc")
            annotationDoc = true;
        else if (path == "/default/s3_annotator_service")
            ++annotationUploads;
    }
    EXPECT_EQ(plannerBody["goal"], "orvane1_subtask_plan");
    EXPECT_EQ(plannerBody["agentType"], "S1_worker");
    EXPECT_EQ(plannerBody["return_type"], "undefined");
    EXPECT_NE(plannerBody["url"].get<std::string>().find("/pages/go.html"), std::string::npos);
    // Order matters: the steps status comes first, then the verifier's verdict.
    EXPECT_EQ(statuses, (std::vector<std::string>{R"({"steps":"success"})",
                                                  R"({"success":"The page shows Done: 42."})"}));
    ASSERT_TRUE(event.is_object());
    EXPECT_EQ(event["session_id"], "sess-1");
    EXPECT_EQ(event["user_id"], "user-7");
    // This is the note naturalStop sets on the run.
    EXPECT_EQ(event["system2_data"]["outcome"], "natural stop");
    // One planner reply means one step; the assertion also guards the index below.
    ASSERT_EQ(event["system2_data"]["trajectory"].size(), 1u);
    // The program is recorded without its code fence and without the newline before the closing
    // fence.
    EXPECT_EQ(event["system2_data"]["trajectory"][0]["action"], "click(\"Go\");\nreturn 42;");
    EXPECT_TRUE(annotationDoc);
    EXPECT_EQ(annotationUploads, 2u) << "the step's four files, then the verdict";
    EXPECT_FALSE(log.contains(testing::cloudFunctionToken));

    // The picture is only an artefact for people to look at: a missing screenshot or a failed
    // encoding skips the file without failing the test. The blocking call again needs the desktop
    // served meanwhile.
    auto shot = executorServedWhile([&] { return tab->pageAccess().screenshotBlocking(); });
    if (shot)
        if (auto png = shot->encodePng())
            std::ofstream(kv::test::artefactDir() / "subtask-executor-go.png", std::ios::binary)
                .write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

} // namespace
} // namespace kv::app
