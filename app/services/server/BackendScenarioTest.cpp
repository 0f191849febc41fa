// From start-up to a version notice: server selection over three loopback servers, planner requests
// of a signed-in internal user across a change of user, and the version check reaching the settings.

#include "app/services/AgentSettings.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/server/VersionChecker.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// The health delay steers which server is selected. Each server gets the planner route as well, so
// that whichever one wins can answer the later calls.
json healthAfter(int delayMs) {
    return {{"routes",
             {route("GET", "/v1/health", {{{"delay_ms", delayMs}, {"json", {{"ok", true}}}}}),
              route("POST", "/v2/planner", {{{"json", {{"text", "run()"}, {"session_id", "s1"}}}}})}}};
}

TEST(BackendScenario, StartUpSignInChangeAndVersionNotice) {
    platform::MainActor::adoptCurrentThread();
    test::StubServer functions, slow, fast, fastToo;
    // The slow server trails by 180 ms, while the other two tie, so the test accepts either of
    // them as the winner.
    slow.setScenario(healthAfter(300));
    fast.setScenario(healthAfter(120));
    fastToo.setScenario(healthAfter(120));
    // One stub plays both the server directory and the version service. The slow server is listed
    // first, so simply taking the first entry would fail the test.
    functions.setScenario(
        {{"routes",
          {route("GET", "/staging/v1/nearest_server",
                 {{{"json",
                    {{"endpoints",
                      {{{"url", slow.baseUrl()}},
                       {{"url", fast.baseUrl()}},
                       {{"url", fastToo.baseUrl()}}}}}}}}),
           route("POST", "/version", {{{"json", {{"status", "success"}, {"version", "9.9.9"}}}}})}}});
    FakeAccount account;
    // Both users share this internal address, so only the id changes between the two planner
    // calls.
    account.signIn("first-user", "staff@example.test");
    account.setInternalEmails({"staff@example.test"});
    KevoltaServer server(account.context(stubConfiguration(functions)));

    server.startInitializeServer();
    // The selection must finish before the choice is read; until then the URL may still be the one
    // it started from.
    server.waitForServerSelection();
    const std::string chosen = server.chosenServerURL();
    ASSERT_TRUE(chosen == fast.baseUrl() || chosen == fastToo.baseUrl()) << chosen;
    // Only the winner receives the planner calls, so its record is the one to inspect.
    test::StubServer& winner = chosen == fast.baseUrl() ? fast : fastToo;

    PlannerRequest request;
    request.goal = llmGoal::orvane_system1_planner;
    ASSERT_TRUE(offMain([&] { return server.callPlanner(request); }));
    account.signOut();
    account.signIn("second-user", "staff@example.test");
    // The same request object is sent again, so a different user id can only come from asking the
    // context anew.
    ASSERT_TRUE(offMain([&] { return server.callPlanner(request); }));

    // The winner may have recorded health checks too, so the planner calls are picked out by path.
    std::vector<json> planned;
    for (const auto& sent : winner.requests())
        if (sent["path"] == "/v2/planner")
            planned.push_back(sent);
    // This has to be an ASSERT, because the checks below index both entries.
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0]["headers"]["authorization"], std::string("Bearer ") + productionToken);
    EXPECT_EQ(planned[0]["headers"]["x-user-id"], "first-user");
    EXPECT_EQ(planned[0]["json"]["user_id"], "first-user");
    // The braces make a one-element array, not a plain string. The request names no model itself.
    EXPECT_EQ(planned[0]["json"]["models"], json{"vertex-gemini-2.0-flash"});
    EXPECT_EQ(planned[1]["headers"]["x-user-id"], "second-user");
    EXPECT_EQ(planned[1]["json"]["user_id"], "second-user");

    test::TempDir folder;
    platform::Settings store(folder.path() / "settings.json");
    NotificationCenter notifications;
    AgentSettings settings(store, notifications);
    // The callback holds settings by reference, so settings is declared earlier and outlives the
    // checker.
    VersionChecker checker(
        {llm::Configuration(llm::fixedConfigurationSources({{"app.version.url", functions.url("/version")}},
                                                           {{"app.version.token", "VERtoken01234567"}})),
         [&](const std::string& version) { settings.latestVersion.set(version); }, std::nullopt});
    checker.waitIdle();
    // The new value may still be waiting on the main loop once the checker is idle. Each attempt
    // therefore runs the pending GLib events, without blocking, before it looks at the setting.
    EXPECT_TRUE(test::eventually([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return settings.latestVersion.get() == "9.9.9";
    }));
}

} // namespace
} // namespace kv::app
