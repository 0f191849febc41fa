// The back-end clients against replies that are wrong-typed, nested without end, endless, drip-fed or
// broken inside a character: each ends in its error kind, in bounded time and memory, and the process
// goes on.
#include "agent/Server/KevoltaServer.h"
#include "agent/Server/LanguageServer.h"
#include "agent/Server/ServerLog.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "tests/support/HostileReplies.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv::agent {
namespace {

using llm::LLMError;
using llm::openai::ChatMessage;
using nlohmann::json;
namespace hostile = kv::test::hostile;

// 8 MiB, handed to the clients as "llm.reply.maxBodyBytes" and used again in the memory test.
constexpr std::size_t bodyLimit = 8 * 1024 * 1024;
// Far above the 3-second request deadline set in the fixture, so it trips on a real hang and not
// on a slow machine.
constexpr auto hangGuard = std::chrono::seconds(60);

// Each path begins with the part that baseAddress appends for its environment. The stub answers by
// path, so a change there must be repeated here.
const std::string repliesServicePath = "/Language-service-with-streaming/language_service_3";
const std::string plannerPath = "/hipaa-staging/v1/planner/desktop";
const std::string repliesChatPath = "/hipaa-staging/v1/chat/completions";

json scenarioRoute(const std::string& path, json reply) {
    // A brace list of pairs that start with a text becomes a JSON object, other lists become
    // arrays. The extra braces around the route therefore make "routes" an array with one object.
    return {{"routes", {{{"method", "POST"}, {"path", path}, {"replies", {std::move(reply)}}}}}};
}

json withJson(json body, int status = 200) {
    return {{"status", status}, {"json", std::move(body)}};
}

// A complete chat completion in which only the content varies. It takes any JSON value, so a case
// can break that one field while the rest stays valid and a failure can be traced to it.
json serverChatReply(json content) {
    return {{"id", "c1"},
            {"object", "chat.completion"},
            {"created", 1},
            {"model", "m"},
            {"choices",
             {{{"index", 0},
               {"message",
                {{"role", "assistant"}, {"content", std::move(content)}, {"tool_calls", json::array()}}},
               {"finish_reason", "stop"}}}},
            {"usage", {{"completion_tokens", 1}, {"prompt_tokens", 1}, {"total_tokens", 2}}}};
}

// The planner scenario's Gemini reply with the role given.
json geminiReply(json role) {
    std::ifstream in(kv::test::sourceDir() / "tests/stub_backend/scenarios/server/planner.json");
    // Depends on the scenario file's order: the first reply of its first route must be the Gemini
    // one. A missing file makes parse throw.
    json reply = json::parse(in)["routes"][0]["replies"][0]["json"];
    reply["candidates"][0]["content"]["role"] = std::move(role);
    return reply;
}

// "café" with the two bytes of "é" in different chunks.
const std::string textWithTwoByteEnd = "caf\xC3\xA9";

// Serializes the body and cuts it between the two bytes of "é". dump() leaves UTF-8 unescaped by
// default, so the lead byte C3 can be found; in "caf\xC3\xA9" alone it is at index 3 and the cut
// falls at 4. The body must contain that byte, since a failed search would wrap round to a cut at
// 0.
json splitInsideCharacter(const json& body) {
    const std::string text = body.dump();
    return hostile::splitAt(text, text.find("\xC3") + 1);
}

enum class Client { languageServer, subtaskPlanner, chatCompletion };

// One row of a table. The client selects both the stub's route and the call made; expected holds
// either the text or the error kind.
struct ReplyCase {
    const char* name;
    Client client;
    json reply;
    llm::LLMResult<std::string> expected;
};

class ServerRepliesTest : public ::testing::Test {
protected:
    kv::test::StubServer stub;
    // Needs the port of the stub, which is why the stub is declared first. The two settings are
    // what end the hostile replies: the deadline stops a body that drips, the size limit one that
    // never ends.
    ServerContext context =
        testing::serverStubContext(stub.port(), {{"llm.request.deadlineSeconds", "3"},
                                                 {"llm.reply.maxBodyBytes", std::to_string(bodyLimit)}});
    // Lives as long as the test, so a check made after runTable sees the lines of all the rows.
    ScopedServerLogCapture log;

    // Builds a new client for each call, so no client object carries over from one row to the
    // next.
    llm::LLMResult<std::string> call(Client client) {
        const std::vector<ChatMessage> messages = {ChatMessage::user("hi")};
        switch (client) {
        case Client::languageServer:
            return LanguageServer(context).chat(llmGoal::controller_ask, messages, 0,
                                                LanguageServerModel::gpt_4o);
        case Client::subtaskPlanner:
            return KevoltaServer(context).callSubtaskPlanner({{"model", "gemini-2.0-flash"}},
                                                             "v1/planner/desktop");
        case Client::chatCompletion:
            return KevoltaServer(context).chatCompletion(llmGoal::controller_ask, messages, "", "m");
        }
        return std::unexpected(LLMError::failure);
    }

    static const std::string& pathOf(Client client) {
        switch (client) {
        case Client::languageServer:
            return repliesServicePath;
        case Client::subtaskPlanner:
            return plannerPath;
        case Client::chatCompletion:
            return repliesChatPath;
        }
        return repliesChatPath;
    }

    void runTable(const std::vector<ReplyCase>& cases) {
        for (const ReplyCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Replaces the previous row's scenario, so each client meets only the reply of its own
            // row.
            stub.setScenario(scenarioRoute(pathOf(c.client), c.reply));
            // A default-constructed result would be a success holding an empty text; starting from
            // an error avoids taking that for an answer.
            llm::LLMResult<std::string> result = std::unexpected(LLMError::failure);
            // ASSERT leaves runTable at the first call that hangs, so the rows after it do not
            // run.
            ASSERT_TRUE(hostile::finishesWithin(hangGuard, [&] { result = call(c.client); }));
            EXPECT_EQ(result, c.expected) << (result ? *result : llm::caseName(result.error()));
        }
    }
};

// In the tables below, noResponse marks a reply that arrived but could not be decoded into a text,
// and failure one that came with status 500 or was broken off by the deadline or the size limit.
const auto noResponse = std::unexpected(LLMError::noResponse);
const auto failure = std::unexpected(LLMError::failure);

TEST_F(ServerRepliesTest, LanguageServer) {
    using C = Client;
    // Covers wrong types, depth, size and time in turn. Depth appears twice because the status
    // changes the outcome: the same nesting gives noResponse as a normal reply but failure with
    // status 500. The last row must succeed, which shows that chunks are joined before the text is
    // decoded.
    runTable({
        {"a content part that is a text", C::languageServer, withJson(serverChatReply(json::array({"x"}))),
         noResponse},
        {"created as a text", C::languageServer,
         [] {
             // Starts from a valid reply and spoils "created" alone, a field that is not part of
             // the text asked for, and the whole reply is still refused.
             json reply = withJson(serverChatReply("x"));
             reply["json"]["created"] = "yesterday";
             return reply;
         }(),
         noResponse},
        {"an error message that is a number", C::languageServer,
         withJson({{"error", {{"message", 42}}}}, 500), failure},
        {"100,000 deep", C::languageServer, hostile::deeplyNested(100'000), noResponse},
        {"100,000 deep error body", C::languageServer, hostile::deeplyNested(100'000, 500), failure},
        {"never-ending body", C::languageServer, hostile::endless(std::string(64 * 1024, ' ')), failure},
        {"drip-fed body", C::languageServer, hostile::dripping("{\"id\":\""), failure},
        {"invalid UTF-8 split across chunks", C::languageServer,
         splitInsideCharacter(serverChatReply(textWithTwoByteEnd)), textWithTwoByteEnd},
    });
    // The first row sends content as the array ["x"], whose element is a text and not an object.
    // The log must name that very element, index included.
    EXPECT_TRUE(log.contains("choices[0].message.content[0]")) << log.text();
}

TEST_F(ServerRepliesTest, SubtaskPlanner) {
    using C = Client;
    // The model in the request is "gemini-2.0-flash", so these bodies go through the typed Gemini
    // record. That is why a numeric role is enough to lose a reply whose text is intact.
    runTable({
        {"a role that is a number", C::subtaskPlanner, withJson(geminiReply(7)), noResponse},
        {"candidates as a text", C::subtaskPlanner, withJson({{"candidates", "none"}}), noResponse},
        {"100,000 deep", C::subtaskPlanner, hostile::deeplyNested(100'000), noResponse},
        {"1,000,000 deep", C::subtaskPlanner, hostile::deeplyNested(1'000'000), noResponse},
        {"never-ending body", C::subtaskPlanner, hostile::endless(std::string(64 * 1024, ' ')), failure},
        {"drip-fed body", C::subtaskPlanner, hostile::dripping("{\"candidates\":\""), failure},
        {"invalid UTF-8 split across chunks", C::subtaskPlanner,
         [] {
             // Keeps the role valid and puts the accented word in the place extractText reads, so
             // only the cut between the chunks is unusual.
             json reply = geminiReply("model");
             reply["candidates"][0]["content"]["parts"][0]["text"] = textWithTwoByteEnd;
             return splitInsideCharacter(reply);
         }(),
         textWithTwoByteEnd},
    });
    EXPECT_TRUE(log.contains("candidates[0].content.role")) << log.text();
}

TEST_F(ServerRepliesTest, ChatCompletion) {
    using C = Client;
    // The stub serves these on the chat route, and the outcomes match those of the other two
    // clients: undecodable content gives noResponse, an unfinished body failure.
    runTable({
        {"content that is a number", C::chatCompletion, withJson(serverChatReply(5)), noResponse},
        {"100,000 deep", C::chatCompletion, hostile::deeplyNested(100'000), noResponse},
        {"never-ending body", C::chatCompletion, hostile::endless(std::string(64 * 1024, ' ')), failure},
        {"drip-fed body", C::chatCompletion, hostile::dripping("{\"id\":\""), failure},
        {"invalid UTF-8 split across chunks", C::chatCompletion,
         splitInsideCharacter(serverChatReply(textWithTwoByteEnd)), textWithTwoByteEnd},
    });
}

TEST_F(ServerRepliesTest, AnEndlessBodyKeepsMemoryWithinItsBound) {
    for (Client client : {Client::languageServer, Client::subtaskPlanner}) {
        stub.setScenario(scenarioRoute(pathOf(client), hostile::endless(std::string(64 * 1024, ' '))));
        // Starts out as a success with an empty text, so the comparison with failure passes only
        // if the call really stored its error.
        llm::LLMResult<std::string> result;
        // With the 8 MiB limit the growth allowed below is 2 * 8 + 32 = 48 MiB; the 32 leave room
        // for what the process needs besides the body.
        const std::size_t growth = hostile::peakMemoryGrowth([&] { result = call(client); });
        EXPECT_EQ(result, failure);
        // The body is collected up to its bound (a growing buffer may hold twice that) and no further.
        EXPECT_LT(growth, 2 * bodyLimit + 32 * 1024 * 1024) << growth;
    }
}

} // namespace
} // namespace kv::agent
