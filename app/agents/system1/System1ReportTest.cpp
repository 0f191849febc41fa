// The end-of-run report: its body, the retrieval-cache branch and delivery through the back-end
// client on the loopback stub.

#include "app/agents/system1/System1Report.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using nlohmann::json;
using testing::offMain;

// A tab with answers set by the test. No test here assigns shot, so screenshot() returns nothing
// and the reports sent through this tab carry no image.
class FixedTab final : public System1Tab {
public:
    System1EndState state;
    std::optional<platform::Image> shot;
    std::optional<platform::Image> screenshot() override { return shot; }
    System1EndState endState() override { return state; }
    bool externalChannel() const override { return false; }
};

// An ordered_json object keeps its keys in insertion order, so comparing this list checks the
// order of the keys as well as their names.
std::vector<std::string> keysOf(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

// A runner line above 0 is sent less one, so 12 becomes 11 and 1 becomes 0. Both 0 and -1 become
// -1, which keeps "no line" apart from the valid value 0.
TEST(System1Report, BodyHasFiveKeysAndTheLineBeforeTheFailingOne) {
    struct Case {
        int runnerLine;
        int sent;
    } cases[] = {{0, -1}, {-1, -1}, {1, 0}, {12, 11}};
    for (const auto& c : cases) {
        System1ReportInput input;
        input.sessionId = "sess-1";
        input.runStatus = "success";
        input.errorLineNumber = c.runnerLine;
        // The values follow the field order of System1EndState: url, atree, pageTitle,
        // focusedElement. The empty focused element must still appear as a key, as the key list
        // below expects.
        input.endState = {"http://page.test/", "<tree/>", "Go", ""};
        const auto body = system1ReportBody(input);
        EXPECT_EQ(keysOf(body), (std::vector<std::string>{"doc_id", "run_status", "error_line_number",
                                                          "end_state", "use_verified"}));
        EXPECT_EQ(body["error_line_number"], c.sent) << c.runnerLine;
        EXPECT_EQ(keysOf(body["end_state"]),
                  (std::vector<std::string>{"url", "atree", "state", "page title", "focused_element"}));
        EXPECT_EQ(body["end_state"]["state"], "end");
        EXPECT_EQ(body["end_state"]["page title"], "Go");
    }
}

// The bytes 0xff and 0xfe never occur in UTF-8, and dump() throws on invalid UTF-8 by default, so
// the body must already hold cleaned text. The readable part before the bad bytes has to survive.
TEST(System1Report, PageTextThatIsNotUtf8StillMakesABody) {
    System1ReportInput input;
    // The space after \xfe matters: a hex escape takes in all hex digits that follow, so an "e"
    // placed directly behind it would join the escape.
    input.endState.atree = std::string("tree \xff\xfe end");
    input.image = "QUJD";
    const auto body = system1ReportBody(input);
    const auto text = body.dump();
    EXPECT_NE(text.find("tree "), std::string::npos);
    EXPECT_EQ(body["end_state"]["image"], "QUJD");
}

// The first case meets all the conditions and is the only one taken; the others each break one
// part of the setting, the user or the result. An absent return value is what makes the caller
// send the ordinary report.
TEST(System1Report, RetrievalCacheBranchOnlyWhenEverythingHolds) {
    const json rag = {{"similar_query_ids", json::array({json::object({{"id", 1}})})},
                      {"rag_type", "vector"}};
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        bool internal;
        std::optional<json> result;
        bool taken;
    } cases[] = {
        {"enabled, internal, complete", "enabled", true, rag, true},
        {"setting unset", std::nullopt, true, rag, false},
        {"setting disabled", "disabled", true, rag, false},
        {"external user", "enabled", false, rag, false},
        {"no rag_type", "enabled", true, json{{"similar_query_ids", json::array()}}, false},
        {"ids not objects", "enabled", true, json{{"similar_query_ids", {1}}, {"rag_type", "v"}}, false},
        {"no result", "enabled", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto report = retrievalCacheReport(c.setting, c.internal, c.result, "success");
        EXPECT_EQ(report.has_value(), c.taken) << c.name;
        if (report)
            EXPECT_EQ((*report)["run_status"], "success") << c.name;
    }
}

// Members are destroyed in reverse order, so the client goes before the account and the stub
// server it was built on. Keep server declared after both.
struct StubReport : ::testing::Test {
    test::StubServer stub;
    testing::FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    FixedTab tab;

    void SetUp() override {
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(testing::stubConfiguration(stub)));
        tab.state = {"http://page.test/", "<tree/>", "Go", ""};
    }
    // Only the ordinary path answers with the given status; the cache-test path answers 200 in any
    // case.
    void route(int status) {
        stub.setScenario(
            {{"routes",
              {testing::route("POST", "/staging/run_complete", json::array({{{"status", status}}})),
               testing::route("POST", "/staging/test/planner/run_complete",
                              json::array({{{"status", 200}}}))}}});
    }
};

TEST_F(StubReport, OnlyA200CountsAsDelivered) {
    struct Case {
        int status;
        bool failureLogged;
    } cases[] = {{200, false}, {201, true}, {500, true}};
    for (const auto& c : cases) {
        // Starts each case with an empty request list, so the count below covers this case alone.
        stub.reset();
        route(c.status);
        ScopedLoggerCapture log;
        // report() blocks until the reply comes, so it runs away from the main thread.
        offMain([&] { System1Reporter::of(*server)->report("sess-1", "success", 3, std::nullopt, &tab); });
        const auto requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u) << c.status;
        EXPECT_EQ(requests[0]["path"], "/staging/run_complete");
        EXPECT_EQ(requests[0]["json"]["doc_id"], "sess-1");
        EXPECT_EQ(requests[0]["json"]["error_line_number"], 2);
        EXPECT_EQ(requests[0]["headers"]["authorization"],
                  std::string("Bearer ") + testing::cloudFunctionToken);
        // Looks for the report's own error text instead of counting error lines, so an unrelated
        // error would not decide the result.
        bool failed = false;
        for (const auto& line : log.texts(LogLevel::error))
            failed = failed || line.find("Report system 1 complete") != std::string::npos;
        EXPECT_EQ(failed, c.failureLogged) << c.status;
        // The token goes out in the authorization header but must not show up in the log.
        EXPECT_FALSE(log.contains(testing::cloudFunctionToken));
    }
}

// The retrieval result is valid in all cases, so only the switches and the user decide the path.
// Skipping writes wins over the cache test and posts nothing, while a user who is not internal
// still gets the ordinary report.
TEST_F(StubReport, SwitchesChooseTheBranch) {
    // An empty object is enough as a list entry: the entries must be objects, whatever they hold.
    const json rag = {{"similar_query_ids", json::array({json::object()})}, {"rag_type", "vector"}};
    struct Case {
        const char* name;
        json skip;
        json cache;
        bool internal;
        std::vector<std::string> paths;
    } cases[] = {
        {"plain report", false, nullptr, true, {"/staging/run_complete"}},
        {"cache test for an internal user", false, "enabled", true, {"/staging/test/planner/run_complete"}},
        {"cache test for others", false, "enabled", false, {"/staging/run_complete"}},
        {"writes skipped", true, "enabled", true, {}},
    };
    for (const auto& c : cases) {
        stub.reset();
        route(200);
        account.setUserDefault("skipFirebaseWriteForLLM", c.skip);
        account.setUserDefault("testPlannerCache", c.cache);
        // The signed-in account is the same in each case; only its presence in this set makes the
        // user internal.
        account.setInternalEmails(c.internal ? std::set<std::string>{"dev@example.test"}
                                             : std::set<std::string>{});
        offMain([&] { System1Reporter::of(*server)->report("sess-1", "success", -1, rag, &tab); });
        std::vector<std::string> paths;
        for (const auto& request : stub.requests())
            paths.push_back(request["path"]);
        // Comparing whole lists also shows that one branch replaces the other: a cache-test report
        // is not followed by an ordinary one.
        EXPECT_EQ(paths, c.paths) << c.name;
    }
}

} // namespace
} // namespace kv::app
