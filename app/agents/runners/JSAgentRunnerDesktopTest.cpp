// The program a planner would write, run by the script runner in a real tab on a loopback page: it
// opens the page, clicks its Go button and logs the page text. The conversation shows the text, the
// trajectory holds the steps of the three statements in order, and a stop during a following long sleep ends
// that run at once with "cancelled by request".

#include "app/agents/runners/BrowserScriptTab.h"
#include "app/agents/runners/JSAgentRunner.h"
#include "app/conversation/ConversationControllerHooks.h"

#include "agent/Core/AgentEnvironment.h"
#include "agent/Services/LinuxEnvironment.h"
#include "app/browser/WebContentLocator.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/controllers/BrowserTabControl.h"
#include "app/control/controllers/ControllerFactory.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "platform/core/MainActor.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>

#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// The test thread is the main thread here: it serves the main loop while the programs run on
// workers, because a run refuses the main thread and the tab's work needs the loop served.
class ScriptRunnerDesktop : public ::testing::Test {
protected:
    // An ASSERT that fails returns from SetUp at once and leaves the later members empty. TearDown
    // still runs then, so what it does has to work on empty members too.
    void SetUp() override {
        ASSERT_EQ(kv::test::missingDesktopPieces(), "") << "run under scripts/with-desktop";
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        // The environment is made on a worker thread, and get() blocks this one until it is there;
        // the main loop is not served meanwhile.
        linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
        ASSERT_TRUE(linux.environment && linux.environment->accessibility) << "no accessibility bus";
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
        // The tab finds its page's root on the accessibility bus, as in the program.
        window->environment->webContentLocator =
            std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
        window->environment->agentEnvironment = linux.environment;
        tab = window->browser->createTab({});

        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        conversationTab = testing::FakeTab::make(services);
        controllers =
            makeTabControllers(std::make_shared<BrowserTabControl>(tab), linux.environment,
                               ControlMode::background, controllerHooks(conversationTab->actionManager()));

        NativeServices natives;
        natives.controller = controllers.general;
        natives.scroll = [js = controllers.js](const agent::Value& v) { return js->scroll(v); };
        natives.tab = std::make_shared<BrowserScriptTab>(tab);
        natives.actionManager = conversationTab->actionManager();
        natives.clock = agent::systemClockPointer();
        // The same session token goes to the natives here and to the runner below, so one cancel()
        // reaches both a native that is in the middle of its work and the run around it.
        natives.token = session.token();

        JSAgentRunnerParts parts;
        parts.actionManager = natives.actionManager;
        parts.tab = natives.tab;
        parts.natives = makeNativeFunctions(natives);
        parts.pageContent = [general = controllers.general] { return general->getPageContent(); };
        // Captures a copy of the services, since the local `natives` is gone once SetUp returns
        // while the runner calls this later.
        parts.ask = [natives](const agent::Value& q) { return askNative(q, natives); };
        parts.token = session.token();
        auto made = JSAgentRunner::create(std::move(parts));
        ASSERT_TRUE(made) << made.error();
        runner = std::move(*made);
    }
    // The runner goes first: its script thread must have ended before the controllers and the tab
    // that its natives use go away. The tab goes before its window. The server, the accessibility
    // environment and the conversation tab outlive them all, as members destroyed with the
    // fixture.
    void TearDown() override {
        runner.reset();
        controllers = {};
        tab.reset();
        window.reset();
    }

    // Runs the program on a worker while this thread serves the main loop.
    std::future<JSAgentRunner::Outcome> start(std::string program) {
        // The future of std::async blocks in its destructor until the program ends, and this
        // thread would not serve the main loop during that wait. Pass each future to finish()
        // rather than dropping it.
        return std::async(std::launch::async, [this, program = std::move(program)] {
            auto outcome = runner->run(program);
            platform::MainActor::post([] {}); // wakes the loop that waits for this answer
            return outcome;
        });
    }
    JSAgentRunner::Outcome finish(std::future<JSAgentRunner::Outcome>& run) {
        // With launch::async the task is never deferred, so a wait of zero length is a plain poll:
        // it says ready or timeout and lets the loop go on.
        desktop::serveUntil([&] { return run.wait_for(0s) == std::future_status::ready; }, 120s);
        return run.get();
    }
    void saveScreenshot(const std::string& name) {
        // The blocking screenshot call is made on a worker for the same reason as a run: this
        // thread has to keep serving the loop until the image arrives. A missing image or a failed
        // encoding writes no file and does not fail the test.
        auto image =
            std::async(std::launch::async, [this] { return tab->pageAccess().screenshotBlocking(); });
        desktop::serveUntil([&] { return image.wait_for(0s) == std::future_status::ready; }, 30s);
        if (auto shot = image.get())
            if (auto png = shot->encodePng()) {
                std::ofstream out(kv::test::artefactDir() / (name + ".png"), std::ios::binary);
                out.write(reinterpret_cast<const char*>(png->data()),
                          static_cast<std::streamsize>(png->size()));
            }
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    agent::LinuxEnvironment linux;
    std::shared_ptr<testing::FakeTab> conversationTab;
    TabControllers controllers;
    platform::CancellationSource session;
    std::unique_ptr<JSAgentRunner> runner;
};

TEST_F(ScriptRunnerDesktop, APlannersProgramOpensClicksAndReadsThePageAndAStopEndsTheNextRun) {
    // dump() quotes and escapes the address, which makes it a valid JavaScript string literal. The
    // same text is used again below to build the expected action of the first statement.
    const std::string address = nlohmann::json(stub->url("/pages/go.html")).dump();
    const std::string program = "open(" + address + ");\nclick(\"Go\");\nconsole.log(pageContent());";
    auto run = start(program);
    const auto outcome = finish(run);
    ASSERT_TRUE(outcome) << outcome.error();
    saveScreenshot("go-done");

    const auto output = runner->outputMessage();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_NE(output[0].find("Done: 42"), std::string::npos) << output[0];
    // The logged text travels to the conversation off the script's path, so the run can end before
    // the item is there; reading the items without this wait would be a race.
    conversationTab->actionManager()->waitForChatChanges();
    bool shown = false;
    for (const auto& item : conversationTab->actionManager()->debugOutputManager().items())
        shown = shown || item.message.find("Done: 42") != std::string::npos;
    EXPECT_TRUE(shown);

    const auto trajectory = runner->trajectory();
    // The three statements in order; the last line records its page read and then its log.
    std::vector<std::string> actions;
    for (const auto& step : trajectory)
        actions.push_back(step.action);
    // An action is the whole source line of the call, semicolon included. Comparing the full list
    // also shows that no other step was recorded.
    const std::vector<std::string> expected{"open(" + address + ");", "click(\"Go\");",
                                            "console.log(pageContent());", "console.log(pageContent());"};
    EXPECT_EQ(actions, expected);
    for (const auto& step : trajectory)
        EXPECT_EQ(step.outcome, "success");
    EXPECT_FALSE(tab->agentIsRunning().get());

    // If the sleep ran to its end, the run would succeed with 'woke' and the ASSERT_FALSE below
    // would fail.
    auto sleeping = start("sleep(30);\nreturn 'woke';");
    // The run sets the flag before the program starts, and the extra 300 ms lets the program get
    // into its sleep. Cancelled any earlier, the run could fail with the same text without having
    // slept, and the test would show nothing about a stop during a native.
    desktop::serveUntil([&] { return tab->agentIsRunning().get(); }, 10s);
    desktop::serveFor(300ms);
    const auto stopped = std::chrono::steady_clock::now();
    session.cancel();
    const auto ended = finish(sleeping);
    const auto took = std::chrono::steady_clock::now() - stopped;
    ASSERT_FALSE(ended);
    // Searches for the text instead of comparing the whole, because a cancellation thrown by a
    // native comes wrapped as an exception with a line, while a run refused at its start gives the
    // bare text.
    EXPECT_NE(ended.error().find("cancelled by request"), std::string::npos) << ended.error();
    EXPECT_LT(took, 1s);
    EXPECT_FALSE(tab->agentIsRunning().get());
}

} // namespace
} // namespace kv::app
