// Server selection on loopback stubs: the nearest-server list, the health-check race, the rules of
// the production environment.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/MainActor.h"
#include "tests/support/Eventually.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// Keeps the order of the addresses, which matters where a test expects the first candidate to win.
json endpointsReply(const std::vector<std::string>& urls) {
    json entries = json::array();
    for (const auto& url : urls)
        entries.push_back({{"url", url}});
    return {{"status", 200}, {"json", {{"endpoints", entries}}}};
}

// The stub's delay acts as the candidate's latency, so delayMs decides its place in the race.
json healthRoute(int status, int delayMs) {
    return {{"routes",
             {route("GET", "/v1/health",
                    {{{"status", status}, {"delay_ms", delayMs}, {"json", {{"ok", true}}}}})}}};
}

// The slow server is listed first, so picking by list order would fail. The two fast ones share a
// delay of 120 ms and either may win, while 300 ms leaves a wide margin against timing noise.
TEST(KevoltaServerSelection, TheFirstOfTheFastestWins) {
    test::StubServer directory, slow, fastA, fastB;
    slow.setScenario(healthRoute(200, 300));
    fastA.setScenario(healthRoute(200, 120));
    fastB.setScenario(healthRoute(200, 120));
    directory.setScenario({{"routes",
                            {route("GET", "/staging/v1/nearest_server",
                                   {endpointsReply({slow.baseUrl(), fastA.baseUrl(), fastB.baseUrl()})})}}});
    FakeAccount account;
    account.signIn("u1", "a@example.test");
    KevoltaServer server(account.context(stubConfiguration(directory)));
    ScopedLoggerCapture capture;
    // offMain hands back what its callable returns; the 0 is there only because this call has no
    // result of interest.
    offMain([&] {
        server.initializeServer();
        return 0;
    });
    const std::string chosen = server.chosenServerURL();
    EXPECT_TRUE(chosen == fastA.baseUrl() || chosen == fastB.baseUrl()) << chosen;
    EXPECT_TRUE(capture.contains("Retrieved 3 endpoints from server"));
    EXPECT_TRUE(capture.contains("Selected optimal server: " + chosen));
    const std::regex latencyLine(R"(Server http://127\.0\.0\.1:\d+ latency: \d+\.\d{3}s)");
    int latencyLines = 0;
    for (const auto& line : capture.texts(LogLevel::info))
        latencyLines += std::regex_match(line, latencyLine);
    // Three lines show that the losing candidate is timed and logged as well, so the race waited
    // for it.
    EXPECT_EQ(latencyLines, 3);
    // The directory is asked with the cloud-function token, each candidate with the back-end token.
    const auto asked = directory.requests();
    // An assertion that stops the test, since the next lines index the first request.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["headers"]["authorization"], std::string("Bearer ") + cloudFunctionToken);
    EXPECT_EQ(asked[0]["headers"]["x-user-id"], "u1");
    EXPECT_EQ(slow.requests()[0]["headers"]["authorization"], std::string("Bearer ") + productionToken);
}

// A 503 is a delivered reply, yet healthCheck gives no latency for it. With no delays the
// finishing order is open, so the expected address can only come from the order of the list.
TEST(KevoltaServerSelection, AllCandidatesFailingGivesTheFirst) {
    test::StubServer directory, a, b, c;
    for (auto* stub : {&a, &b, &c})
        stub->setScenario(healthRoute(503, 0));
    directory.setScenario({{"routes",
                            {route("GET", "/staging/v1/nearest_server",
                                   {endpointsReply({a.baseUrl(), b.baseUrl(), c.baseUrl()})})}}});
    FakeAccount account;
    KevoltaServer server(account.context(stubConfiguration(directory)));
    offMain([&] {
        server.initializeServer();
        return 0;
    });
    EXPECT_EQ(server.chosenServerURL(), a.baseUrl());
}

// Each case is run twice: fetchNearestServers directly for the exact error, then initializeServer
// for the fallback and its log line.
TEST(KevoltaServerSelection, UnusableListsKeepTheDefaultServer) {
    test::StubServer directory;
    struct Case {
        const char* name;
        json reply;
        LLMError error;
    };
    const Case cases[] = {
        {"empty list", {{"json", {{"endpoints", json::array()}}}}, LLMError::noResponse()},
        {"entries without url",
         {{"json", {{"endpoints", {{{"host", "x"}}, {{"url", 5}}}}}}},
         LLMError::noResponse()},
        {"plain http elsewhere is not a candidate",
         {{"json", {{"endpoints", {{{"url", "http://server.example"}}}}}}},
         LLMError::noResponse()},
        {"loopback look-alikes: user information names another host, a port that is no number",
         {{"json",
           {{"endpoints",
             {{{"url", "http://127.0.0.1:1@127.0.0.2/"}},
              {{"url", "http://localhost:80x"}},
              {{"url", "http://127.0.0.1.example.test/"}}}}}}},
         LLMError::noResponse()},
        {"other schemes",
         {{"json", {{"endpoints", {{{"url", "file:///etc"}}, {{"url", "ftp://x"}}}}}}},
         LLMError::noResponse()},
        {"not JSON", {{"body", "<html>"}}, LLMError::noResponse()},
        {"429", {{"status", 429}}, LLMError::tokenLimit()},
        {"5xx",
         {{"status", 500}, {"json", {{"endpoints", json::array()}}}},
         LLMError::unknownError("HTTP Status: 500")},
        {"dropped",
         {{"drop", "before_headers"}},
         LLMError::unknownError(
             "The network connection was lost. (Server returned nothing (no headers, no data))")},
    };
    FakeAccount account;
    for (const auto& c : cases) {
        // The reply is replaced before each case and a new server is built, so no state carries
        // over from the case before.
        directory.setScenario({{"routes", {route("GET", "/staging/v1/nearest_server", {c.reply})}}});
        KevoltaServer server(account.context(
            stubConfiguration(directory, {{"app.server.productionURL", "https://default.test/"}})));
        EXPECT_EQ(offMain([&] { return server.fetchNearestServers(); }).error(), c.error) << c.name;
        // Set to something other than the default, so the check below proves that the failure path
        // wrote the URL.
        server.setChosenServerURL("https://earlier.test");
        ScopedLoggerCapture capture;
        offMain([&] {
            server.initializeServer();
            return 0;
        });
        EXPECT_EQ(server.chosenServerURL(), "https://default.test/") << c.name;
        EXPECT_TRUE(
            capture.contains("Failed to get endpoints: " + c.error.description() + ", using default server"))
            << c.name;
        // The flag must be cleared on the failure path too, or the next selection would be
        // skipped.
        EXPECT_FALSE(server.isInitializingServer());
    }
}

// The directory's 400 ms delay holds the first selection inside its fetch long enough for the
// second call to meet the raised flag.
TEST(KevoltaServerSelection, ASecondSelectionWhileOneRunsIsSkipped) {
    test::StubServer directory, candidate;
    candidate.setScenario(healthRoute(200, 0));
    directory.setScenario(
        {{"routes",
          {route("GET", "/staging/v1/nearest_server",
                 {{{"delay_ms", 400}, {"json", {{"endpoints", {{{"url", candidate.baseUrl()}}}}}}}})}}});
    FakeAccount account;
    KevoltaServer server(account.context(stubConfiguration(directory)));
    server.startInitializeServer();
    // Waits until the queued selection has raised the flag. Without this the direct call below
    // could get there first and run the selection itself.
    ASSERT_TRUE(test::eventually([&] { return server.isInitializingServer(); }));
    ScopedLoggerCapture capture;
    offMain([&] {
        server.initializeServer();
        return 0;
    });
    EXPECT_TRUE(capture.contains("Server initialization already in progress, skipping"));
    // The first selection is still running after the skipped call returned. Once it ends, a single
    // directory request shows that the second call sent none.
    server.waitForServerSelection();
    EXPECT_EQ(directory.requests().size(), 1u);
    EXPECT_EQ(server.chosenServerURL(), candidate.baseUrl());
}

TEST(KevoltaServerSelection, OutsideProductionTheResultIsIgnoredAndReturningStartsANewOne) {
    test::StubServer directory, candidate;
    candidate.setScenario(healthRoute(200, 0));
    directory.setScenario(
        {{"routes", {route("GET", "/staging/v1/nearest_server", {endpointsReply({candidate.baseUrl()})})}}});
    FakeAccount account;
    NotificationCenter notifications;
    // Makes the test thread the main actor, so the GLib loops below can run the work that is
    // queued for it.
    platform::MainActor::adoptCurrentThread();
    auto context = account.context(stubConfiguration(directory));
    context.notifications = &notifications;
    KevoltaServer server(std::move(context));
    // Declared before the observation that captures it by reference, so it is destroyed after it.
    int urlChanges = 0;
    auto observation =
        notifications.addObserver("ServerURLChanged", [&](const Notification&) { ++urlChanges; });

    notifications.post("adminTestEnvChanged", TestEnvironment::staging);
    // Checked straight after the post, so the server has to have handled the notification by the
    // time post returns.
    EXPECT_EQ(server.testEnv(), TestEnvironment::staging);
    ScopedLoggerCapture capture;
    offMain([&] {
        server.initializeServer();
        return 0;
    });
    // Outside production the race still runs and logs its winner, but chosenServerURL keeps giving
    // the environment's own address.
    EXPECT_TRUE(capture.contains("Selected optimal server: " + candidate.baseUrl()));
    EXPECT_EQ(server.chosenServerURL(), directory.baseUrl());
    // With FALSE the call does not block and returns false once nothing is ready, so the loop
    // drains pending events. Without it a count of zero could just mean that a notification was
    // still undelivered.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(urlChanges, 0);

    // Clears the recorded requests, so the count of 1 below belongs to the selection started by
    // the return to production.
    directory.reset();
    notifications.post("adminTestEnvChanged", TestEnvironment::production);
    // That selection runs on the queue, so its result may be read only after this wait.
    server.waitForServerSelection();
    EXPECT_EQ(directory.requests().size(), 1u);
    EXPECT_EQ(server.chosenServerURL(), candidate.baseUrl());
    // The change notification may arrive after the wait, so the predicate pumps the main context
    // on each try until the count is 1.
    EXPECT_TRUE(test::eventually([&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return urlChanges == 1;
    }));
    // Production to production changes nothing.
    notifications.post("adminTestEnvChanged", TestEnvironment::production);
    server.waitForServerSelection();
    // Still 1: the repeated post started no further selection.
    EXPECT_EQ(directory.requests().size(), 1u);
}

} // namespace
} // namespace kv::app
