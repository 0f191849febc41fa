// The planning agent end to end in a real tab on the loopback Go page: the stub's system-2 planner
// answers a click on Go, then a question about the page whose answer is logged, then a stop; the
// language service explains each plan and answers the question; the verifier judges the real tab.
// The chat shows the three explanations, the answer and the result item; liking the result posts
// the feedback; the stub saw the run statuses and the run-complete record in order.

#include "app/agents/orvane/BrowserOrvaneServices.h"
#include "app/agents/orvane/Orvane.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/agents/verifier/Critic.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/PageTreeText.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/LanguageServer.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "app/services/testing/LanguageServiceFixture.h"
#include "platform/core/BackgroundTasks.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs fn on a second thread while the calling thread stays in serveUntil for up to 240 s, so a
// run that waits on this thread can go on. get() then returns fn's value or rethrows its
// exception. If the limit passes first, get() still blocks until fn ends.
template <class F> auto servedWhile(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    desktop::serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 240s);
    return result.get();
}

// A planner reply puts the explanation first and the code after it in a fenced javascript block,
// both inside one text field.
json plan(const std::string& explanation, const std::string& code) {
    return {
        {"json", {{"text", explanation + "\n```javascript\n" + code + "\n```"}, {"session_id", "sess-1"}}}};
}

json said(const std::string& text) {
    return testing::completionReply({{"role", "assistant"}, {"content", text}});
}

TEST(OrvaneDesktop, AnswersFromARealTabAndReportsTheRun) {
    ASSERT_EQ(kv::test::missingDesktopPieces(), "") << "run under scripts/with-desktop";
    desktop::startBrowserDesktop();
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
    kv::test::StubServer stub(stubOptions);
    testing::FakeAccount account;
    account.signIn("user-7", "dev@example.test");
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));
    LanguageServer language(server, [] { return std::optional<std::string>("user-7"); });

    const json ok = json::array({{{"status", 200}, {"json", {{"ok", true}}}}});
    const std::string languagePath = "/Language-service-with-streaming/language_service_3";
    // The rephrasing and the answering calls share one path, so each route is told apart by a goal
    // text that must occur in the request body.
    auto languageRoute = [&](const char* goal, json replies) {
        auto made = testing::route("POST", languagePath, std::move(replies));
        made["body_contains"] = goal;
        return made;
    };
    // The replies are lists in step order: the first plan (click) pairs with the first rephrased
    // sentence, the second (ask) with the second, the third (stop) with the last. Adding a planner
    // step means adding a sentence at the same position.
    stub.setScenario(
        {{"routes",
          {testing::route("POST", "/v2/planner/system2",
                          json::array({plan("I will use click(3) to press Go.", "click(\"Go\")"),
                                       plan("I will ask what the page shows.",
                                            "console.log(ask({prompt: \"What number is shown?\", context: "
                                            "pageContent()}))"),
                                       plan("Done.", "stop()")})),
           languageRoute("rephrase_plan",
                         json::array({said("First I press the Go button."),
                                      said("Then I read the number on the page."), said("I am finished.")})),
           languageRoute("controller_ask", json::array({said("42")})),
           testing::route(
               "POST", "/v1/subtask_planner",
               json::array({{{"json",
                              {{"content",
                                {{{"type", "text"},
                                  {"text", "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nThe "
                                           "page shows Done: 42.\n</explanation>"}}}}}}}})),
           testing::route("POST", "/staging/update_run_status", ok),
           testing::route("POST", "/staging/run_complete", ok),
           testing::route("POST", "/staging/system2_event", ok),
           testing::route("POST", "/staging//system2_event", ok),
           testing::route("POST", "/staging/create_verification_annotation_doc",
                          json::array({{{"status", 200}, {"json", {{"docId", ""}}}}}))}}});

    auto linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
    ASSERT_TRUE(linux.environment && linux.environment->accessibility) << "no accessibility bus";
    auto window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
    // The locator gets this process's own id because the browser window is created inside the test
    // process.
    window->environment->webContentLocator =
        std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
    window->environment->agentEnvironment = linux.environment;
    window->environment->pageTreeText = writePageTreeText;
    auto tab = window->browser->createTab({});
    // A promise can be set only once, and a second set_value throws, so the load callback must
    // fire a single time. The callback holds a reference, so the promise has to outlive it.
    std::promise<void> loaded;
    tab->loadURLString(stub.url("/pages/go.html"), [&loaded](const auto&) { loaded.set_value(); });
    auto loadedFuture = loaded.get_future();
    desktop::serveUntil([&] { return loadedFuture.wait_for(0s) == std::future_status::ready; }, 60s);
    tab->setAgentIsRunning(true);

    ConversationServices conversationServices;
    conversationServices.scheduler = std::make_shared<testing::ManualScheduler>();
    auto conversationTab = testing::FakeTab::make(conversationServices);
    auto conversation = conversationTab->actionManager();
    // This id differs from the planner's "sess-1" on purpose of the checks: the report code reads
    // the conversation's current session id, and sends it as the doc_id of the run-complete
    // record.
    conversation->setCurrentSessionId("sess-9");

    CriticServices criticServices;
    criticServices.callSubtaskPlanner = [&server](nlohmann::ordered_json body, std::string_view path,
                                                  AgentType type,
                                                  const platform::CancellationToken& cancellation) {
        return server.callSubtaskPlanner(std::move(body), path, type, cancellation);
    };
    // Each boolean key is answered with true and each integer key with no value, so the critic's
    // integer settings are left unset here.
    criticServices.adminBool = [](std::string_view) { return std::optional<bool>(true); };
    criticServices.adminInt = [](std::string_view) { return std::optional<std::int64_t>(); };
    auto critic = std::make_shared<Critic>(ControlMode::background, PlannerModel::vertexClaude35SonnetV2,
                                           tabEvidence(tab, conversation), criticServices);

    // The run and its verifier task write statuses from different threads, so the list is guarded,
    // also when the test reads it.
    std::mutex statusMutex;
    std::vector<std::string> statuses;
    platform::CancellationSource session;
    BrowserOrvaneParts browser;
    browser.tab = tab;
    browser.actionManager = conversation;
    browser.environment = linux.environment;
    browser.server = &server;
    browser.languageServer = &language;
    browser.critic = critic;
    // Each entry is the key, a space and the dumped JSON. A string value therefore keeps its
    // quotes: natural_stop is stored as execution_outcome "natural_stop".
    browser.writeRunStatus = [&](const std::string&, std::string_view, std::string_view key,
                                 const nlohmann::ordered_json& value) {
        std::lock_guard lock(statusMutex);
        statuses.push_back(std::string(key) + " " + value.dump());
    };
    browser.userId = [] { return std::string("user-7"); };
    // Only the vision key gets a value, and it is false; other keys read as unset. The planner
    // request is expected to carry an empty image list further down.
    browser.userDefaultsBool = [](std::string_view key) -> std::optional<bool> {
        return key == "adminVisionEnabled" ? std::optional(false) : std::optional<bool>();
    };
    browser.token = session.token();
    OrvaneParts parts;
    parts.actionManager = conversation;
    parts.services = browserOrvaneServices(browser);
    parts.token = session.token();
    auto orvane = std::make_unique<Orvane>(std::move(parts));

    ScopedLoggerCapture log;
    // run() returns before its report tasks have finished. Without the wait and the drain on the
    // worker thread, the verdict, the run-complete record and the first event could still be
    // absent when the checks below read them.
    const auto outcome = servedWhile([&] {
        auto result = orvane->run("What number appears after pressing Go?", {}, sessionRunArguments());
        EXPECT_TRUE(orvane->waitForTasks(120s));
        platform::backgroundTasks().drainForTests();
        return result;
    });
    // A run that ended as "success" and one that ended as "natural stop" both return
    // OutcomeType::success, so the status needs a check of its own.
    EXPECT_EQ(outcome->result(), agent::OutcomeType::success);
    EXPECT_EQ(orvane->outcomeStatus(), "natural stop");

    // The chat: three explanations, the answer and the result item.
    conversation->waitForChatChanges();
    // An item's text can sit in its message or in its monologue lines, so both are joined before
    // searching. The result item is copied into the optional, which keeps it usable for the like
    // after the loop.
    std::string chat;
    std::optional<DebugOutputItem> resultItem;
    for (const auto& item : conversation->debugOutputManager().items()) {
        chat += item.message + "\n";
        for (const auto& line : item.monologue)
            chat += line + "\n";
        if (item.type.kind == DebugOutputItemKind::system2success)
            resultItem = item;
    }
    for (const char* text :
         {"First I press the Go button.", "Then I read the number on the page.", "I am finished.", "42"})
        EXPECT_NE(chat.find(text), std::string::npos) << text << " in\n" << chat;
    // The assertion ends the test here if no result item was shown, because the lines below
    // dereference the optional.
    ASSERT_TRUE(resultItem);
    EXPECT_EQ(resultItem->message, "What number appears after pressing Go?");

    // One transition is kept for each of the three planner replies. The size is asserted first
    // since the checks index the list directly.
    const auto trajectory = orvane->trajectory();
    ASSERT_EQ(trajectory.size(), 3u);
    EXPECT_EQ(trajectory[0].outcome, "success");
    EXPECT_EQ(trajectory[1].outcome, "success");
    EXPECT_EQ(trajectory[2].outcome, "natural stop");
    {
        std::lock_guard lock(statusMutex);
        // The order is fixed: the run writes its outcome before the end-of-run sequence starts the
        // verifier task. The verifier's conclusion is compared in lower case and becomes the key,
        // with its explanation as the value.
        EXPECT_EQ(statuses, (std::vector<std::string>{
                                "execution_outcome \"natural_stop\"",
                                "model_verification {\"success\":\"The page shows Done: 42.\"}"}));
    }

    // Liking the result posts the feedback.
    resultItem->type.successActions->yesAction(*resultItem);
    // The feedback is posted in the background, so the chat changes and the tasks are waited for
    // before the stub's requests are read.
    servedWhile([&] {
        conversation->waitForChatChanges();
        platform::backgroundTasks().drainForTests();
        return 0;
    });

    std::vector<std::string> runComplete;
    std::vector<std::string> feedback;
    json plannerBody;
    // Only the first planner request is kept, which is the one sent before the click. Event paths
    // are matched by their ending because the routes above accept both one and two slashes. The
    // human_feedback test leaves out the other system2_event record, which holds session_id,
    // user_id and system2_data instead.
    for (const auto& request : stub.requests()) {
        const std::string path = request["path"];
        if (path == "/v2/planner/system2" && plannerBody.is_null())
            plannerBody = request["json"];
        if (path == "/staging/run_complete")
            runComplete.push_back(request["json"]["run_status"]);
        if (path.ends_with("system2_event") && request["json"].contains("human_feedback"))
            feedback.push_back(request["json"]["human_feedback"]);
    }
    // The run ended as "natural stop", but the verifier's "success" replaces that in the report,
    // since only "user cancel" and "timeout" resist the verdict. With the prefix this gives
    // "system2: success".
    EXPECT_EQ(runComplete, std::vector<std::string>{"system2: success"});
    // The end of the run posts "None" as a first entry, and the like then adds "human.like".
    EXPECT_EQ(feedback, (std::vector<std::string>{"None", "human.like"}));
    EXPECT_EQ(plannerBody["goal"], "orvane_system2_planner");
    EXPECT_EQ(plannerBody["agentType"], "S0_worker");
    EXPECT_EQ(plannerBody["images"], json::array());
    // The button's label in the request shows that the text of the real page reached the planner.
    EXPECT_NE(plannerBody["curr_page_content"].get<std::string>().find("Go"), std::string::npos);

    // The agent goes first because its services were built from these parts. The tab is also held
    // by browser and was handed to the critic's evidence, so resetting the local pointer alone
    // would not release it before the window.
    orvane.reset();
    browser = BrowserOrvaneParts{}; // the tab goes before its window
    critic.reset();
    tab.reset();
    window.reset();
}

} // namespace
} // namespace kv::app
