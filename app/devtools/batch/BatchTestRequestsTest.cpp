// The panel's requests on the loopback stub: paths, exact bodies, and what the panel takes from the
// answers or logs of the failures.

#include "app/devtools/batch/BatchTestRequests.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// The server is declared last, so it goes first on teardown, before the account and the stub it
// was built on. Each test gets a fresh set of all three.
struct BatchRequests : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;

    void SetUp() override {
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
    // Uses EXPECT because an ASSERT cannot stand in a function that returns a value. A wrong count
    // therefore fails the test, but the function still returns: with two requests, the later one.
    json onlyRequest() {
        const auto requests = stub.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json::object() : requests.back();
    }
};

TEST_F(BatchRequests, LoadingTheExamplesGivesTheListOrLogsWhyNot) {
    struct Case {
        const char* name;
        json reply;
        std::vector<testExample> examples;
        const char* logged; // part of the error line; null: nothing logged
    };
    // In the first case the second entry has no code, so of the two entries sent only {"a", "b"}
    // comes back. The last three cases give the same empty vector as the empty list, so the log
    // line is what tells a failure from a list without examples.
    const Case cases[] = {
        {"a list",
         {{"json", json::array({{{"query", "a"}, {"code", "b"}}, {{"query", "c"}}})}},
         {{"a", "b"}},
         nullptr},
        {"empty list", {{"json", json::array()}}, {}, nullptr},
        {"a bare object", {{"json", {{"query", "a"}, {"code", "b"}}}}, {}, "Invalid JSON format"},
        {"not JSON", {{"body", "<html>"}}, {}, "not JSON"},
        {"a failed request", {{"status", 500}, {"body", "down"}}, {}, "unknownError"},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/staging/codeGen_test/example_rag/", {c.reply})}}});
        // onlyRequest() expects exactly one request, so those of the previous case must not be
        // counted again.
        stub.reset();
        // One capture per case: the check that nothing was logged would otherwise see the errors
        // of earlier cases.
        ScopedLoggerCapture log;
        // The requests block their thread and must not run on the main one, so offMain() runs the
        // call elsewhere and hands back its result.
        EXPECT_EQ(offMain([&] { return loadExamples(*server, batchTestType); }), c.examples) << c.name;
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        else
            EXPECT_TRUE(log.texts(LogLevel::error).empty()) << c.name;
        const auto sent = onlyRequest();
        EXPECT_EQ(sent["json"]["type"], "RAG_examples") << c.name;
        EXPECT_TRUE(sent["json"].contains("local_date_time")) << c.name;
        EXPECT_EQ(sent["headers"]["authorization"], std::string("Bearer ") + cloudFunctionToken) << c.name;
    }
}

TEST_F(BatchRequests, AnUpdateSendsTheCodeInAFenceOfItsOwn) {
    struct Case {
        const char* name;
        testExample example;
        const char* code;
        const char* sentCode;
    };
    // The example's own code is not sent, only its query: "old" in the first case is replaced by
    // the editor's "x". An unselected example sends its placeholder query "nan". An empty editor
    // still gives both fence lines with an empty line between them.
    const Case cases[] = {
        {"one line", {"open the news", "```\nold\n```"}, "x", "```\nx\n```"},
        {"several lines", {"q", "c"}, "a();\n\nb();", "```\na();\n\nb();\n```"},
        {"before any example was picked", unselectedExample(), "x", "```\nx\n```"},
        {"an empty editor", {"q", "c"}, "", "```\n\n```"},
    };
    for (const auto& c : cases) {
        stub.setScenario(
            {{"routes",
              {route("POST", "/staging/codeGen_test/example_rag/update", {{{"json", json::object()}}})}}});
        stub.reset();
        offMain([&] { updateExample(*server, c.example, c.code, batchTestType); });
        const auto sent = onlyRequest();
        EXPECT_EQ(sent["json"]["query"], c.example.query) << c.name;
        EXPECT_EQ(sent["json"]["code"], c.sentCode) << c.name;
        EXPECT_EQ(sent["json"]["type"], "RAG_examples") << c.name;
    }
}

TEST_F(BatchRequests, AnUpdateThatNeverArrivesIsLogged) {
    // The stub drops the connection before any response headers, so there is no status to report,
    // unlike a 500 reply.
    stub.setScenario(
        {{"routes",
          {route("POST", "/staging/codeGen_test/example_rag/update", {{{"drop", "before_headers"}}})}}});
    ScopedLoggerCapture log;
    offMain([&] { updateExample(*server, {"q", "c"}, "x", batchTestType); });
    // updateExample() returns nothing, so the single error line is the only sign of the failure a
    // caller's user can find.
    EXPECT_EQ(log.texts(LogLevel::error).size(), 1u);
}

// The innermost braces are pairs, the next make an object of them, and the outer ones make
// "content" an array holding that one object. Dropping a level would change the shape of the
// reply.
json plannerReply(const std::string& text) {
    return {{"json", {{"content", {{{"type", "text"}, {"text", text}}}}}}};
}

TEST_F(BatchRequests, CodeGenerationAsksTheSingleAgentPlannerForTheQuery) {
    stub.setScenario(
        {{"routes", {route("POST", "/v1/planner", {plannerReply("```js\nclick(\"Go\");\n```")})}}});
    // ASSERT stops here when the code is wrong, before the request body is looked at. The fence
    // lines, with their "js" tag, are gone from the result and only the line between them is left.
    ASSERT_EQ(offMain([&] { return generateCode(*server, "open the news"); }), "click(\"Go\");");
    const auto body = onlyRequest()["json"];
    // The query is sent twice: as the only user message and as "user_input".
    EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"open the news"}])"));
    EXPECT_EQ(body["user_input"], "open the news");
    EXPECT_EQ(body["goal"], "orvane_system1_planner");
    EXPECT_EQ(body["agentType"], "S0_planner");
    EXPECT_EQ(body["model"], "claude-3-5-sonnet");
    EXPECT_EQ(body["module"], "regular");
    EXPECT_EQ(body["thinking_budget"], -1);
    EXPECT_EQ(body["context"], "");
    EXPECT_EQ(body["replan_info"], json::object());
    EXPECT_EQ(body["allow_subtasks"], false);
    EXPECT_EQ(body["use_two_level_planner"], false);
    EXPECT_EQ(body["enable_knowledge_retrieval"], true);
    EXPECT_EQ(body["first_request"], false);
    EXPECT_EQ(body["previous_session_id"], "");
}

TEST_F(BatchRequests, GeneratedCodeJoinsTheBlocksLineByLineOrLeavesTheEditorAlone) {
    struct Case {
        const char* name;
        json reply;
        std::optional<std::string> code;
        const char* logged;
    };
    // An empty string and no value differ: the panel puts the first into the editor, which clears
    // it, and ignores the second. Blocks are joined by one line break here, while editorCode()
    // leaves an empty line between them.
    const Case cases[] = {
        {"two blocks on consecutive lines",
         plannerReply("First\n```js\nclick(\"Go\");\n```\nthen\n```js\nreturn 42;\n```"),
         "click(\"Go\");\nreturn 42;", nullptr},
        {"a reply without code empties the editor", plannerReply("I cannot help."), "", nullptr},
        {"a failed request",
         {{"status", 500}, {"json", {{"error", "boom"}}}},
         std::nullopt,
         "HTTP Status: 500"},
    };
    for (const auto& c : cases) {
        // No reset is needed between the cases, as this test does not count requests.
        stub.setScenario({{"routes", {route("POST", "/v1/planner", {c.reply})}}});
        ScopedLoggerCapture log;
        EXPECT_EQ(offMain([&] { return generateCode(*server, "q"); }), c.code) << c.name;
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.name;
        else
            EXPECT_TRUE(log.texts(LogLevel::error).empty()) << c.name;
    }
}

} // namespace
} // namespace kv::app
