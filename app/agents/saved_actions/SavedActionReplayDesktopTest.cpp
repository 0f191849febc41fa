// A saved action replayed in a real tab on the loopback Go page: its script opens the page, the
// recorded system-2 program clicks Go (its annotation tail dropped, its page-planted line skipped),
// the page shows "Done: 42", the chat ends with "Replay finished!", and a like reaches the stub as
// a "success": true post while the manager counts 1 of 1.

#include "app/agents/saved_actions/BrowserReplayTab.h"
#include "app/agents/saved_actions/SavedActionReplay.h"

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
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

#include <unistd.h>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs fn on a thread of its own while the calling thread keeps serving the desktop, so fn may
// block on work that only this thread gets done. Serving stops as soon as the future is ready, or
// after 120 seconds; get() then hands over fn's result, or rethrows what fn threw.
template <class F> auto replayServedWhile(F&& fn) {
    auto result = std::async(std::launch::async, std::forward<F>(fn));
    desktop::serveUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 120s);
    return result.get();
}

TEST(SavedActionReplayDesktop, ReplaysOnARealTabAndCountsALike) {
    ASSERT_EQ(kv::test::missingDesktopPieces(), "") << "run under scripts/with-desktop";
    desktop::startBrowserDesktop();
    kv::test::StubServer::Options stubOptions;
    stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
    kv::test::StubServer stub(stubOptions);
    testing::FakeAccount account;
    account.signIn("user-7", "dev@example.test");
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));

    const std::string address = stub.url("/pages/go.html");
    // Three recorded steps, each there for one rule: the first carries the " //id: ..." tail, the
    // second is an open() whose argument is an expression reading document.cookie, and the third
    // is the closing stop().
    const json trajectory = {
        {"doc_id", "action-1"},
        {"query", "Click Go"},
        {"created_at", "Sun, 06 Nov 1994 08:49:37 GMT"},
        {"trajectory",
         {{{"action", "click(\"Go\") //id: 3, frame: (40.0, 40.0, 120.0, 32.0)"},
           {"explanation", "I click Go."}},
          {{"action", "open(\"" + address + "?\" + document.cookie)"}, {"explanation", "planted"}},
          {{"action", "stop()"}, {"explanation", "Done."}}}}};
    const json ok = json::array({{{"status", 200}, {"json", json::object()}}});
    stub.setScenario(
        {{"routes",
          {testing::route("POST", "/staging/get_system2_trajectory", json::array({{{"json", trajectory}}})),
           testing::route("POST", "/bookmark_action/replay", ok)}}});

    // The environment is built on another thread, but get() waits for it at once, so nothing below
    // runs beside it.
    auto linux = std::async(std::launch::async, [] { return agent::makeLinuxEnvironment(); }).get();
    ASSERT_TRUE(linux.environment && linux.environment->accessibility) << "no accessibility bus";
    auto window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
    // The window under test belongs to this very process, hence the locator is given its own pid.
    window->environment->webContentLocator =
        std::make_shared<WebContentLocator>(linux.environment->accessibility, ::getpid());
    window->environment->agentEnvironment = linux.environment;
    window->environment->pageTreeText = writePageTreeText;
    auto tab = window->browser->createTab({});

    // The chat lives in a fake tab apart from the real browser tab; the two meet only in
    // makeBrowserReplayTab below.
    ConversationServices conversationServices;
    conversationServices.scheduler = std::make_shared<testing::ManualScheduler>();
    auto conversationTab = testing::FakeTab::make(conversationServices);
    auto conversation = conversationTab->actionManager();

    SavedAction action;
    action.id = "action-1";
    action.title = "Click Go";
    action.user_id = "user-7";
    action.agentType = AgentType::S0Planner;
    // dump() turns the address into a quoted and escaped literal, so the fenced script reads
    // open("...") with the stub's address inside.
    action.code = "<explanation>\nI open the Go page.\n</explanation>\n```javascript\nopen(" +
                  json(address).dump() + ")\n```";
    // The fetch answers with the one action above, and onMainThread runs its work inline on
    // whichever thread calls it.
    BookmarkManager manager(BookmarkServices{
        .fetchSavedActions =
            [&](const std::string&, bool, std::optional<std::string>) {
                return std::expected<std::vector<SavedAction>, RequestError>(std::vector{action});
            },
        .now = {},
        .onMainThread = [](const std::function<void()>& work) { work(); },
    });
    // The record has to be loaded before the replay, as the like is counted on the manager's own
    // copy of "action-1".
    ASSERT_TRUE(manager.loadBookmarks("user-7"));

    auto services = ReplayServices::of(server);
    // Must equal the action's user_id: for any other user, or none, the replay is refused.
    services.signedInUserId = [] { return std::optional<std::string>("user-7"); };
    SavedActionReplay replay(manager, services);
    auto replayTab = makeBrowserReplayTab(tab, conversation, nullptr, {});

    // The capture has to exist before the replay starts, or the line about the skipped step would
    // be missed.
    ScopedLoggerCapture log;
    const auto replayed = replayServedWhile([&] { return replay.explainBestMatch(*replayTab, action); });
    ASSERT_TRUE(replayed);
    EXPECT_TRUE(log.contains("open(\"" + address + "?\" + document.cookie)"))
        << "the planted line is skipped";

    auto& view = static_cast<KevoltaWebView&>(tab->webView());
    // The page's answer comes back as text, so it is compared with "false" and not with a boolean.
    EXPECT_EQ(desktop::callInPage(view, "return document.getElementById('result').hidden;"), "false");
    for (const auto& request : stub.requests())
        EXPECT_EQ(request["path"].get<std::string>().find("document.cookie"), std::string::npos);

    // Chat changes are applied apart from the replay's return, so they are waited for before the
    // items are read.
    conversation->waitForChatChanges();
    auto items = conversation->debugOutputManager().items();
    ASSERT_FALSE(items.empty());
    const auto finished = items.back();
    EXPECT_EQ(finished.message, "Replay finished!");
    ASSERT_TRUE(finished.type.replayActions);
    // The finished item carries its own like and dislike callbacks, and the callback is passed the
    // item it belongs to.
    finished.type.replayActions->likeAction(finished);
    // First the replay's background tasks end, then the desktop is served for up to 5 seconds
    // until the manager's count shows the like.
    replay.waitForTasks();
    desktop::serveUntil([&] { return manager.action("action-1")->replayCount == 1; }, 5s);
    EXPECT_EQ(manager.action("action-1")->replaySuccessCount, 1);
    // Each post to the replay route overwrites the flag, so the last one decides.
    bool posted = false;
    for (const auto& request : stub.requests())
        if (request["path"] == "/bookmark_action/replay")
            posted = request["json"]["success"] == true && request["json"]["id"] == "action-1";
    EXPECT_TRUE(posted);

    // Let go in the reverse order of making: the replay tab was made from the tab, and the tab by
    // the window's browser.
    replayTab.reset();
    tab.reset();
    window.reset();
}

} // namespace
} // namespace kv::app
