/*
 * Checks how replies and failed transfers become a planner result, without a network. Transfers
 * are built by hand and given to the two reply readers, and one test hands bodies straight to the
 * parser for 200 replies. The larger tests are tables in which a row holds an input and either the
 * expected program or the expected error. Error-level log lines count as behaviour too, so where
 * they are compared a capture is opened before the call.
 */
#include "app/services/server/PlanningOutput.h"

#include "app/services/Logger.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

// The content type stays "application/json" even for a body such as "<html>", so the tests vary
// the status and the bytes but not the type.
Transfer reply(long status, std::string body) {
    return llm::net::HttpResponse{status, "application/json", std::move(body)};
}

// A transfer that ended without a reply. Its text matters as well as its kind: some rows expect it
// back as the error's own text, others only in the log while the error becomes networkError.
Transfer lost() {
    return std::unexpected(llm::net::TransportError{llm::net::TransportErrorKind::lostConnection, 52,
                                                    "The network connection was lost."});
}

TEST(PlanningOutput, PlannerServiceReplies) {
    // A row sets exactly one of code and error. The loop branches on code and dereferences error
    // unchecked in the other branch, so a failure row without an error would be undefined
    // behaviour instead of a failed test.
    struct Case {
        const char* name;
        Transfer transfer;
        PlannerEndpoint endpoint;
        std::optional<std::string> code;     // success
        std::optional<LLMError> error;       // failure
        // Compared as a whole list, so {} means that no error-level line may appear.
        std::vector<std::string> errorLines; // logged at error level
    };
    // The loop expects session "s1" and knowledge "k" of every success, so a new success row needs
    // this body or one with the same two values.
    const std::string knowledge = R"J({"text":"run()","session_id":"s1","retrieved_knowledge":["k"]})J";
    // Several inputs appear with both endpoints because the outcomes differ. The error text
    // "quota" is returned by both but logged only for planner. A lost connection keeps its text
    // for planner and becomes networkError for system2Planner, while a time-out there still keeps
    // its text.
    const Case cases[] = {
        {"success", reply(200, knowledge), PlannerEndpoint::planner, "run()", {}, {}},
        {"success whatever the status",
         reply(500, knowledge),
         PlannerEndpoint::planner,
         "run()",
         {},
         {"planner reply status: 500"}},
        {"text without session",
         reply(200, R"J({"text":"run()"})J"),
         PlannerEndpoint::planner,
         {},
         LLMError::unknownError("unknown"),
         {"callPlannerV2 unknown error. Check server logs and improve error handling."}},
        {"error text, planner",
         reply(200, R"J({"error":"quota"})J"),
         PlannerEndpoint::planner,
         {},
         LLMError::unknownError("quota"),
         {"callPlannerV2 error: quota"}},
        {"error text, system 2",
         reply(200, R"J({"error":"quota"})J"),
         PlannerEndpoint::system2Planner,
         {},
         LLMError::unknownError("quota"),
         {}},
        {"the model refused: said, not retried",
         reply(
             502,
             R"J({"error":"m refused the request (HTTP 401).","model_failure":"refused","model_status":401})J"),
         PlannerEndpoint::system2Planner,
         {},
         LLMError::modelFailure("m refused the request (HTTP 401)."),
         {"planner reply status: 502"}},
        {"array",
         reply(200, "[1]"),
         PlannerEndpoint::system2Planner,
         {},
         LLMError::unknownError("unknown"),
         {}},
        {"lost connection",
         lost(),
         PlannerEndpoint::planner,
         {},
         LLMError::unknownError("The network connection was lost."),
         {"The network connection was lost."}},
        {"lost connection, system 2",
         lost(),
         PlannerEndpoint::system2Planner,
         {},
         LLMError::networkError(),
         {"The network connection was lost."}},
        {"offline, system 2",
         std::unexpected(llm::net::TransportError{llm::net::TransportErrorKind::offline, 7,
                                                  "The Internet connection appears to be offline."}),
         PlannerEndpoint::system2Planner,
         {},
         LLMError::networkError(),
         {"The Internet connection appears to be offline."}},
        {"timed out, system 2: not a lost connection",
         std::unexpected(llm::net::TransportError{llm::net::TransportErrorKind::timedOut, 28, "timed out"}),
         PlannerEndpoint::system2Planner,
         {},
         LLMError::unknownError("timed out"),
         {"timed out"}},
    };
    for (const auto& c : cases) {
        // Each row needs its own capture, opened before the call. A single one around the loop
        // would still hold the lines of earlier rows and break the exact comparison at the end.
        ScopedLoggerCapture capture;
        const auto result = plannerReply(c.transfer, c.endpoint);
        if (c.code) {
            // A failed ASSERT leaves the whole test, so later rows do not run. It has to come
            // first because the lines after it dereference the result.
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->code, *c.code) << c.name;
            EXPECT_EQ(result->sessionId, "s1") << c.name;
            // Comparing the optional itself with the list turns an absent list into an ordinary
            // mismatch, with no dereference.
            EXPECT_EQ(result->retrievedKnowledge, std::vector<std::string>{"k"}) << c.name;
            EXPECT_FALSE(result->ragResult) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        }
        EXPECT_EQ(capture.texts(LogLevel::error), c.errorLines) << c.name;
    }
}

TEST(PlanningOutput, NotJsonGivesTheReadersError) {
    const auto result = plannerReply(reply(200, "<html>"), PlannerEndpoint::planner);
    ASSERT_FALSE(result);
    // The kind and a fragment of the text are checked apart, so the exact wording of the reader's
    // message may change without breaking the test.
    EXPECT_EQ(result.error().kind(), LLMError::Case::unknownError);
    EXPECT_NE(result.error().text().find("not JSON"), std::string::npos) << result.error().text();
}

// An empty "text" is still a success, and a number among the knowledge entries drops the whole
// list without failing the reply.
TEST(PlanningOutput, KnowledgeOfAnotherShapeIsDropped) {
    const auto result = plannerReply(
        reply(200, R"J({"text":"","session_id":"s","retrieved_knowledge":[1]})J"), PlannerEndpoint::planner);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->retrievedKnowledge);
}

TEST(PlanningOutput, TestPlannerReplies) {
    struct Case {
        const char* name;
        Transfer transfer;
        const char* model;
        // Here "" and {} mean different things: "" expects a success with an empty program, as
        // when gpt-4o is given the anthropic form, and {} expects a failure.
        std::optional<std::string> code;
        std::optional<LLMError> error;
    };
    // The three bodies carry different programs, a(), o() and g(), each at its provider's place,
    // so the program that comes back shows which form was read.
    const std::string anthropic = R"J({"sessionid":"s","content":[{"type":"text","text":"a()"}]})J";
    const std::string openai = R"J({"sessionid":"s","choices":[{"message":{"content":"o()"}}]})J";
    const std::string gemini = R"J({"sessionid":"s","candidates":[{"content":{"parts":[{"text":"g()"}]}}]})J";
    // Among the failures, 429 gives tokenLimit even when the body is not JSON, then with an empty
    // text. A 500 with the text "boom" reports only "HTTP Status: 500", while "User not found: u1"
    // is kept. A "model_failure" entry yields modelFailure instead of the status text, and its
    // value "unusable" also marks the model as having answered.
    const Case cases[] = {
        {"claude reads the anthropic form", reply(200, anthropic), "claude-3-5-sonnet", "a()", {}},
        {"vertex claude too", reply(200, anthropic), "vertex-claude-3-5-sonnet", "a()", {}},
        {"gpt reads the openai form", reply(200, openai), "gpt-4o", "o()", {}},
        {"gpt given the anthropic form", reply(200, anthropic), "gpt-4o", "", {}},
        {"jsplan reads openai after anthropic", reply(200, openai), "jsplan", "o()", {}},
        {"deepseek reads openai", reply(200, openai), "deepseek-r1-distill-llama-70b", "o()", {}},
        {"parasail reads openai", reply(200, openai), "parasail-qwen25-vl-72b-instruct", "o()", {}},
        {"gemini reads the gemini form", reply(200, gemini), "vertex-gemini-2.0-flash", "g()", {}},
        {"None reads nothing", reply(200, openai), "None", "", {}},
        {"array", reply(200, "[]"), "gpt-4o", {}, LLMError::noResponse()},
        {"429 with error text",
         reply(429, R"J({"error":"slow"})J"),
         "gpt-4o",
         {},
         LLMError::tokenLimit("slow")},
        {"429 not JSON", reply(429, "<html>"), "gpt-4o", {}, LLMError::tokenLimit("")},
        {"user not found",
         reply(403, R"J({"error":"User not found: u1"})J"),
         "gpt-4o",
         {},
         LLMError::userNotFoundError("User not found: u1")},
        {"other failure with error text",
         reply(500, R"J({"error":"boom"})J"),
         "gpt-4o",
         {},
         LLMError::unknownError("HTTP Status: 500")},
        {"model unreachable",
         reply(504, R"J({"error":"Could not reach m: no listener","model_failure":"transport"})J"),
         "gpt-4o",
         {},
         LLMError::modelFailure("Could not reach m: no listener")},
        {"model answer unusable",
         reply(
             502,
             R"J({"error":"The model's answer could not be used: no program.","model_failure":"unusable"})J"),
         "gpt-4o",
         {},
         LLMError::modelFailure("The model's answer could not be used: no program.",
                                LLMError::ModelReached::answered)},
        {"lost connection not repeated",
         lost(),
         "gpt-4o",
         {},
         LLMError::unknownError("The network connection was lost.")},
    };
    for (const auto& c : cases) {
        const auto result = testPlannerReply(c.transfer, c.model);
        if (c.code) {
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->code, *c.code) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error(), *c.error) << c.name;
        }
    }
}

TEST(PlanningOutput, TestPlannerFailureBodyIsLogged) {
    ScopedLoggerCapture capture;
    // The results are dropped because only the log matters here. Both calls write to one capture,
    // so the expected list fixes their order too.
    testPlannerReply(reply(502, "bad gateway"), "gpt-4o");
    // The bytes FF FE are not valid UTF-8, so a fixed sentence is expected in place of the body.
    testPlannerReply(reply(502, "\xFF\xFE"), "gpt-4o");
    EXPECT_EQ(
        capture.texts(LogLevel::error),
        (std::vector<std::string>{"HTTP ERROR: bad gateway", "HTTP ERROR: Unable to parse response data"}));
}

TEST(PlanningOutput, SessionAndRetrievalResult) {
    struct Case {
        const char* name;
        std::string body;
        std::string sessionId;
        bool ragResult;
    };
    // The retrieval result needs both keys and ids that are objects: ["q"] beside a "rag_type"
    // still gives none. A missing "sessionid" does not fail the parse but yields a fixed text.
    const Case cases[] = {
        {"both retrieval keys", R"J({"sessionid":"s","similar_query_ids":[{"id":1}],"rag_type":"verified"})J",
         "s", true},
        {"no rag type", R"J({"sessionid":"s","similar_query_ids":[{"id":1}]})J", "s", false},
        {"ids not objects", R"J({"sessionid":"s","similar_query_ids":["q"],"rag_type":"t"})J", "s", false},
        {"session key with underscore is not read", R"J({"session_id":"s"})J", "no_session_id_found", false},
    };
    for (const auto& c : cases) {
        // None of these bodies holds a program, yet the parse has to succeed: a missing program
        // does not make the output absent.
        const auto output = parsePlannerOutput(c.body, "claude-3-5-sonnet");
        ASSERT_TRUE(output) << c.name;
        EXPECT_EQ(output->sessionId, c.sessionId) << c.name;
        EXPECT_EQ(output->ragResult.has_value(), c.ragResult) << c.name;
        if (c.ragResult) {
            // Two entries, one for each retrieval key; their contents are not compared.
            EXPECT_EQ(output->ragResult->size(), 2u) << c.name;
        }
    }
}

} // namespace
} // namespace kv::app
