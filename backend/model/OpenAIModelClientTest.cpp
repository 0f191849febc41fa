// The endpoint client against the loopback stub playing the model: a good answer whole and streamed,
// and every way a model server can fail, each ending in its own error kind, in bounded time, with no
// key in any error text.
#include "backend/model/OpenAIModelClient.h"

#include "tests/support/HostileReplies.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::backend {
namespace {

using nlohmann::json;
namespace hostile = kv::test::hostile;
using Kind = ModelError::Kind;

const std::string apiKey = "sk-user-secret-key-0123456789";
const std::string chatPath = "/api/v1/chat/completions";
constexpr auto hangGuard = std::chrono::seconds(60);

json chatReply(json content, json finishReason = "stop") {
    return {{"id", "c1"},
            {"object", "chat.completion"},
            {"created", 1},
            {"model", "m"},
            {"choices",
             {{{"index", 0},
               {"message", {{"role", "assistant"}, {"content", std::move(content)}}},
               {"finish_reason", std::move(finishReason)}}}}};
}

std::string event(const std::string& delta) {
    const json chunk = {{"id", "c1"},
                        {"object", "chat.completion.chunk"},
                        {"created", 1},
                        {"model", "m"},
                        {"choices", {{{"index", 0}, {"delta", {{"content", delta}}}}}}};
    return "data: " + chunk.dump() + "\n\n";
}

json eventStream(const std::vector<std::string>& deltas, bool done = true) {
    std::string body;
    for (const auto& delta : deltas)
        body += event(delta);
    if (done)
        body += "data: [DONE]\n\n";
    return {{"headers", {{"Content-Type", "text/event-stream"}}}, {"body", body}};
}

const json keyEchoingRefusal = {
    {"status", 401},
    {"json",
     {{"error", {{"message", "Incorrect API key provided: " + apiKey}, {"type", "invalid_request_error"}}}}}};

class OpenAIModelClientTest : public ::testing::Test {
protected:
    void serve(const json& reply) {
        stub.setScenario({{"routes", {{{"method", "POST"}, {"path", chatPath}, {"replies", {reply}}}}}});
    }
    OpenAIModelClient client(std::optional<std::string> key = apiKey) {
        auto endpoint = ModelEndpoint::parse(stub.baseUrl() + "/api/v1/");
        EXPECT_TRUE(endpoint);
        return OpenAIModelClient(OpenAIModelOptions{*endpoint, "m", std::move(key), {}});
    }
    static ModelRequest request() {
        ModelRequest request;
        request.messages = {llm::openai::ChatMessage::system("You plan."),
                            llm::openai::ChatMessage::user("Click Submit")};
        request.maxAnswerBytes = 4096;
        request.deadline = std::chrono::seconds(3);
        return request;
    }

    kv::test::StubServer stub;
};

TEST_F(OpenAIModelClientTest, AsksTheModelWithItsNameKeyAndConversation) {
    serve({{"json", chatReply("click(\"Submit\")")}});
    auto answer = client().complete(request(), {});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "click(\"Submit\")");

    const json sent = stub.requests().at(0);
    EXPECT_EQ(sent["path"], chatPath);
    EXPECT_EQ(sent["headers"]["authorization"], "Bearer " + apiKey);
    EXPECT_EQ(sent["json"]["model"], "m");
    EXPECT_EQ(sent["json"]["messages"][1]["content"], "Click Submit");
    EXPECT_EQ(client().describe(), "m at " + stub.baseUrl() + "/api/v1");
}

TEST_F(OpenAIModelClientTest, AServerWithoutAKeyGetsNoAuthorizationHeader) {
    serve({{"json", chatReply("click(\"Submit\")")}});
    ASSERT_TRUE(client(std::nullopt).complete(request(), {}));
    EXPECT_FALSE(stub.requests().at(0)["headers"].contains("authorization")) << stub.requests().dump();
}

TEST_F(OpenAIModelClientTest, StreamsThePiecesAndGivesTheWholeAnswer) {
    serve(eventStream({"Hel", "lo"}));
    std::vector<std::string> pieces;
    auto answer = client().stream(request(), [&](const std::string& piece) { pieces.push_back(piece); }, {});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, "Hello");
    EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
    EXPECT_EQ(stub.requests().at(0)["json"]["stream"], true);
}

enum class ClientCall { complete, stream };

struct ClientFailureCase {
    const char* name;
    ClientCall call;
    json reply;
    Kind expected;
};

TEST_F(OpenAIModelClientTest, EachFailureEndsInItsKind) {
    const std::string endlessEvent = event("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    const json errorEvent = {
        {"headers", {{"Content-Type", "text/event-stream"}}},
        {"body", "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server\"}}\n\n"}};
    const ClientFailureCase cases[] = {
        {"401 echoing the key", ClientCall::complete, keyEchoingRefusal, Kind::refused},
        {"429",
         ClientCall::complete,
         {{"status", 429}, {"json", {{"error", {{"message", "slow down"}, {"type", "tokens"}}}}}},
         Kind::refused},
        {"500 without a body", ClientCall::complete, {{"status", 500}, {"body", "oops"}}, Kind::refused},
        {"not JSON", ClientCall::complete, {{"body", "<html>hello</html>"}}, Kind::malformed},
        {"no choices", ClientCall::complete, {{"json", {{"id", "x"}}}}, Kind::malformed},
        {"empty content", ClientCall::complete, {{"json", chatReply("  \n")}}, Kind::empty},
        {"null content", ClientCall::complete, {{"json", chatReply(nullptr)}}, Kind::empty},
        {"cut at the length limit",
         ClientCall::complete,
         {{"json", chatReply("click(", "length")}},
         Kind::tooLong},
        {"answer past the bound",
         ClientCall::complete,
         {{"json", chatReply(std::string(5000, 'a'))}},
         Kind::tooLong},
        {"endless body", ClientCall::complete, hostile::endless("[[[[[[[[[[[[[[[["), Kind::tooLong},
        {"dripping body", ClientCall::complete, hostile::dripping("{"), Kind::transport},
        {"dropped", ClientCall::complete, {{"drop", "before_headers"}}, Kind::transport},
        {"401 streamed", ClientCall::stream, keyEchoingRefusal, Kind::refused},
        {"not an event stream", ClientCall::stream, {{"body", "garbage"}}, Kind::malformed},
        {"error event", ClientCall::stream, errorEvent, Kind::refused},
        {"only empty deltas", ClientCall::stream, eventStream({"", " "}), Kind::empty},
        {"no end marker", ClientCall::stream, eventStream({"click("}, false), Kind::malformed},
        {"endless stream",
         ClientCall::stream,
         {{"headers", {{"Content-Type", "text/event-stream"}}},
          {"chunks", {{{"data", endlessEvent}, {"repeat", "forever"}}}}},
         Kind::tooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.reply);
        std::expected<std::string, ModelError> answer;
        ASSERT_TRUE(hostile::finishesWithin(hangGuard, [&] {
            auto model = client();
            answer = c.call == ClientCall::complete ? model.complete(request(), {})
                                                    : model.stream(request(), {}, {});
        }));
        ASSERT_FALSE(answer) << *answer;
        EXPECT_EQ(toString(answer.error().kind), toString(c.expected)) << answer.error().message;
        EXPECT_FALSE(answer.error().message.empty());
        EXPECT_EQ(answer.error().message.find(apiKey.substr(0, 12)), std::string::npos)
            << answer.error().message;
    }
}

TEST_F(OpenAIModelClientTest, ACancelledRequestEndsAtOnce) {
    serve({{"delay_ms", 30000}, {"json", chatReply("late")}});
    for (ClientCall call : {ClientCall::complete, ClientCall::stream}) {
        platform::CancellationSource source;
        std::jthread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            source.cancel();
        });
        auto model = client();
        ModelRequest slow = request();
        slow.deadline = std::chrono::seconds(60);
        const auto started = std::chrono::steady_clock::now();
        auto answer = call == ClientCall::complete ? model.complete(slow, source.token())
                                                   : model.stream(slow, {}, source.token());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, Kind::cancelled) << answer.error().message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

struct EndpointCase {
    const char* url;
    std::optional<ModelEndpoint> expected;
};

TEST(ModelEndpoint, TakesTheUserURLApart) {
    const EndpointCase cases[] = {
        {"https://api.example.com/v1", ModelEndpoint{"https", "api.example.com", 443, ""}},
        {" http://127.0.0.1:8080 ", ModelEndpoint{"http", "127.0.0.1", 8080, ""}},
        {"https://gateway.example/api/v1/", ModelEndpoint{"https", "gateway.example", 443, "/api"}},
        {"http://[::1]:9000/v1/chat/completions", ModelEndpoint{"http", "[::1]", 9000, ""}},
        {"http://host/openai/deployments", ModelEndpoint{"http", "host", 80, "/openai/deployments"}},
        {"api.example.com/v1", std::nullopt},
        {"ftp://host/v1", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"https://user:sk-secret@host/v1", std::nullopt},
        {"https://host/v1?key=sk-secret", std::nullopt},
        {"https://host:99999/v1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto endpoint = ModelEndpoint::parse(c.url);
        if (!c.expected) {
            ASSERT_FALSE(endpoint);
            EXPECT_EQ(endpoint.error().find("sk-secret"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(endpoint) << endpoint.error();
        EXPECT_EQ(*endpoint, *c.expected);
    }
}

} // namespace
} // namespace kv::backend
