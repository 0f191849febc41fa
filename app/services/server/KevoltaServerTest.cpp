// The client's spine on the loopback stub: environments, tokens, the cloud-function POST.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// Looks for each of the three fixture tokens in each captured log line. A failure prints the line,
// so the leaking log call can be found from the test output.
void expectNoToken(const ScopedLoggerCapture& capture) {
    for (const auto& line : capture.lines())
        for (const char* token : {productionToken, stagingToken, cloudFunctionToken})
            EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
}

// Runs one table of stubbed replies through updateCloudFunctions and compares both the returned
// value and one log line. A single server handles all the rows, so the table also shows that a
// failed or timed-out post does not spoil the next one.
TEST(KevoltaServer, CloudFunctionPostOutcomes) {
    struct Case {
        const char* name;
        json reply;
        ServerResult<std::string> expected;
        std::string infoLine; // one of the info lines
    };
    // A 200 succeeds even with an empty body, which comes back as empty text and not as an error.
    // For other statuses the body is quoted after the status, as in "HTTP Status: 502: <html>bad
    // gateway</html>", but a body that is not UTF-8 is left out and the text ends at "HTTP Status:
    // 500". A lost connection and a timeout both give failure(), so only the log line tells them
    // apart.
    const Case cases[] = {
        {"200 with a body",
         {{"status", 200}, {"body", "done"}},
         "done",
         "updateCloudFunctions: status code = 200"},
        {"200 with an empty body",
         {{"status", 200}, {"body", ""}},
         "",
         "updateCloudFunctions: status code = 200"},
        {"429",
         {{"status", 429}, {"json", {{"error", "slow"}}}},
         std::unexpected(LLMError::tokenLimit()),
         "updateCloudFunctions: status code = 429"},
        {"5xx HTML",
         {{"status", 502}, {"body", "<html>bad gateway</html>"}},
         std::unexpected(LLMError::unknownError("HTTP Status: 502: <html>bad gateway</html>")),
         "updateCloudFunctions: status code = 502"},
        {"5xx not UTF-8",
         {{"status", 500}, {"body_base64", "/w=="}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500")),
         "updateCloudFunctions: status code = 500"},
        {"dropped",
         {{"drop", "before_headers"}},
         std::unexpected(LLMError::failure()),
         "Error: The network connection was lost."},
        {"cut short",
         {{"body", "0123456789"}, {"drop_after_bytes", 4}},
         std::unexpected(LLMError::failure()),
         "Error: The network connection was lost."},
        {"slow beyond the deadline",
         {{"delay_ms", 3000}, {"body", "late"}},
         std::unexpected(LLMError::failure()),
         "Request timed out"},
    };
    test::StubServer stub;
    FakeAccount account;
    // The deadline of 1 second lies below the 3000 ms delay of the slow row, so that row must time
    // out; the other rows answer without a set delay.
    KevoltaServer server(account.context(stubConfiguration(stub, {{"llm.request.deadlineSeconds", "1"}})));
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/staging/run_complete", {c.reply})}}});
        // A fresh capture for each row keeps a line logged by an earlier row, such as the same
        // status 200, from satisfying this one.
        ScopedLoggerCapture capture;
        const auto result = offMain([&] {
            return server.updateCloudFunctions(std::nullopt, "run_complete", {{"a", 1}});
        });
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_TRUE(capture.contains(c.infoLine)) << c.name;
        expectNoToken(capture);
    }
}

// Page text may hold bytes that are not UTF-8, and nlohmann::json throws when it serializes such a
// string with its default settings. The test requires the bad byte to be replaced and the rest of
// the body to be sent.
TEST(KevoltaServer, PageTextThatIsNotUtf8StillSendsItsBody) {
    test::StubServer stub;
    stub.setScenario({{"routes", {route("POST", "/staging/run_complete", {{{"status", 200}}})}}});
    FakeAccount account;
    account.signIn("u1", "a@example.test");
    KevoltaServer server(account.context(stubConfiguration(stub)));
    offMain([&] {
        EXPECT_TRUE(server.updateCloudFunctions(std::nullopt, "run_complete",
                                                {{"atree", std::string("tree \xff end")}, {"doc_id", "d"}}));
        return 0;
    });
    const auto requests = stub.requests();
    // An ASSERT, not an EXPECT, because the lines below index requests[0] and must not run on an
    // empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["doc_id"], "d");
    // The single byte FF becomes U+FFFD, the three bytes EF BF BD, while the text on both sides
    // stays as it was.
    EXPECT_EQ(requests[0]["json"]["atree"], "tree \xEF\xBF\xBD end");
}

// Checks the address, headers and body of two posts. Without an environment the path starts with
// /staging/, and with languageServiceCFEnv() it starts with /Language-service-with-streaming/.
TEST(KevoltaServer, CloudFunctionPostRequest) {
    test::StubServer stub;
    stub.setScenario(
        {{"routes",
          {route("POST", "/staging//update_run_status", {{{"status", 200}}}),
           route("POST", "/Language-service-with-streaming/run_complete", {{{"status", 200}}})}}});
    FakeAccount account;
    account.signIn("u1", "a@example.test");
    KevoltaServer server(account.context(stubConfiguration(stub)));
    offMain([&] {
        EXPECT_TRUE(server.updateCloudFunctions(std::nullopt, "/update_run_status", {{"run", "r"}}));
        EXPECT_TRUE(server.updateCloudFunctions(server.languageServiceCFEnv(), "run_complete",
                                                {{"local_date_time", "given"}}));
        return 0;
    });
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The function name is appended as given: "/staging/" followed by "/update_run_status" keeps
    // both slashes.
    EXPECT_EQ(requests[0]["path"], "/staging//update_run_status");
    EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + cloudFunctionToken);
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    // The account is signed in, yet its user id must not appear as a header on this kind of post.
    EXPECT_FALSE(requests[0]["headers"].contains("x-user-id"));
    // Only the first 30 characters are compared, because the time that follows changes from run to
    // run. The raw text also fixes the member order: the caller's "run" comes before the added
    // "local_date_time", where a key-sorted object would put it after.
    EXPECT_EQ(requests[0]["body"].get<std::string>().substr(0, 30), R"({"run":"r","local_date_time":")");
    // A local_date_time passed by the caller wins; the client adds its own only when there is
    // none.
    EXPECT_EQ(requests[1]["json"]["local_date_time"], "given");
}

TEST(KevoltaServer, ChatResponseAsJson) {
    struct Case {
        const char* name;
        json reply;
        bool object;
        std::optional<LLMError> error;
    };
    // Valid JSON is not enough: the array row is rejected with noResponse() just like plain text
    // and an empty body. A failure of the post itself keeps its own error, so the 429 row stays
    // tokenLimit().
    const Case cases[] = {
        {"object", {{"json", {{"choices", json::array()}}}}, true, {}},
        {"array", {{"json", json::array({1})}}, false, LLMError::noResponse()},
        {"not JSON", {{"body", "plain"}}, false, LLMError::noResponse()},
        {"empty", {{"body", ""}}, false, LLMError::noResponse()},
        {"failure passed on", {{"status", 429}}, false, LLMError::tokenLimit()},
    };
    test::StubServer stub;
    FakeAccount account;
    KevoltaServer server(account.context(stubConfiguration(stub)));
    for (const auto& c : cases) {
        stub.setScenario(
            {{"routes", {route("POST", "/Language-service-with-streaming/language_service_3", {c.reply})}}});
        const auto result = offMain([&] {
            return server.getChatResponseAsJson(server.languageServiceCFEnv(), "language_service_3",
                                                json::object());
        });
        EXPECT_EQ(result.has_value(), c.object) << c.name;
        // The object row has no error to compare, and error() may only be called on a result
        // without a value.
        if (c.error) {
            EXPECT_EQ(result.error(), *c.error) << c.name;
        }
    }
}

TEST(KevoltaServer, ServerURLForEnvironment) {
    test::StubServer stub;
    FakeAccount account;
    struct Case {
        const char* name;
        std::optional<std::string> production;
        TestEnvironment environment;
        ServerResult<std::string> expected;
    };
    const Case cases[] = {
        {"production trims slashes", "//https://server.test//", TestEnvironment::production,
         "https://server.test"},
        {"a lone slash gives the empty text", "/", TestEnvironment::production, ""},
        {"staging from its setting", {}, TestEnvironment::staging, stub.url("/staging-server")},
        {"local from its setting", {}, TestEnvironment::local, stub.url("/local-server")},
        {"unset production", "", TestEnvironment::production, std::unexpected(LLMError::modelNotReady())},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> extra;
        // An absent value leaves the fixture's own production setting in place, while an empty
        // string overrides it. The last row depends on that difference.
        if (c.production)
            extra["app.server.productionURL"] = *c.production;
        KevoltaServer server(account.context(stubConfiguration(stub, extra)));
        EXPECT_EQ(server.serverURLForEnvironment(c.environment), c.expected) << c.name;
    }
}

// A missing token gives apiKeyError() and a missing address gives modelNotReady(), for the planner
// and for cloud functions alike. The log has to name the setting that is missing without printing
// the value of any token.
TEST(KevoltaServer, MissingConfigurationIsNamedNeverShown) {
    test::StubServer stub;
    FakeAccount account;
    ScopedLoggerCapture capture;
    // This configuration has the stub's addresses but no tokens, so only the token check can fail.
    KevoltaServer noTokens(account.context(stubConfiguration(stub, {}, false)));
    EXPECT_EQ(offMain([&] { return noTokens.callPlanner({}); }).error(), LLMError::apiKeyError());
    EXPECT_EQ(offMain([&] { return noTokens.updateCloudFunctions(std::nullopt, "x", {}); }).error(),
              LLMError::apiKeyError());
    EXPECT_TRUE(capture.contains("app.server.productionToken"));
    EXPECT_TRUE(capture.contains("app.cloudFunctions.token"));
    // The opposite setup: both tokens are present and no address is, which leaves the address as
    // the only possible cause.
    KevoltaServer noBase(account.context(llm::Configuration(
        llm::fixedConfigurationSources({}, {{"app.server.productionToken", productionToken},
                                            {"app.cloudFunctions.token", cloudFunctionToken}}))));
    EXPECT_EQ(offMain([&] { return noBase.callPlanner({}); }).error(), LLMError::modelNotReady());
    EXPECT_EQ(offMain([&] { return noBase.updateCloudFunctions(std::nullopt, "x", {}); }).error(),
              LLMError::modelNotReady());
    // The calls that had the stub's address must give up before sending anything.
    EXPECT_TRUE(stub.requests().empty());
    expectNoToken(capture);
}

TEST(KevoltaServer, OfflineCloudPostIsANetworkError) {
    std::string closedOrigin;
    {
        // The stub's address is copied inside the scope and the stub is destroyed at its end, so
        // nothing listens there when the post is made. A refused connection is networkError(),
        // unlike a connection lost midway, which CloudFunctionPostOutcomes expects as failure().
        test::StubServer gone;
        closedOrigin = gone.baseUrl();
    }
    FakeAccount account;
    KevoltaServer server(account.context(llm::Configuration(llm::fixedConfigurationSources(
        {{"app.cloudFunctions.origin", closedOrigin}}, {{"app.cloudFunctions.token", cloudFunctionToken}}))));
    ScopedLoggerCapture capture;
    EXPECT_EQ(offMain([&] { return server.updateCloudFunctions(std::nullopt, "run_complete", {}); }).error(),
              LLMError::networkError());
    EXPECT_TRUE(capture.contains("No internet connection"));
}

TEST(KevoltaServer, TestEnvironmentNotifications) {
    test::StubServer stub;
    FakeAccount account;
    KevoltaServer server(account.context(stubConfiguration(stub)));
    ScopedLoggerCapture capture;
    // The notification arrives as std::any, so a string holding the right name still has the wrong
    // type. It must be logged and otherwise ignored, as must the empty std::any below.
    server.handleTestEnvChange(std::string("production"));
    EXPECT_EQ(capture.texts(LogLevel::error),
              (std::vector<std::string>{
                  "Invalid notification object for test environment change: expected TestEnvironment"}));
    server.handleTestEnvChange(std::any{});
    EXPECT_EQ(capture.texts(LogLevel::error).size(), 2u);
    server.handleTestEnvChange(TestEnvironment::staging);
    EXPECT_EQ(server.testEnv(), TestEnvironment::staging);
    // The old environment is still production here, which shows that the two bad notifications
    // changed nothing.
    EXPECT_TRUE(capture.contains("Changing test environment from production to staging"));
    EXPECT_TRUE(capture.contains("Test environment changed from production to staging"));
    // Outside production a new server is not taken.
    server.setChosenServerURL("https://elsewhere.test");
    EXPECT_TRUE(capture.contains("Ignoring server URL change - not in production environment"));
    EXPECT_EQ(server.chosenServerURL(), stub.baseUrl());
}

} // namespace
} // namespace kv::app
