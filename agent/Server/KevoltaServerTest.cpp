#include "agent/Server/KevoltaServer.h"

#include "agent/Server/ServerLog.h"
#include "agent/Server/SignedInUser.h"
#include "agent/Server/testing/ServerStubConfiguration.h"
#include "llm/Log.h"
#include "tests/support/StubServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::agent {
namespace {

using llm::LLMError;
using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using nlohmann::json;

json serverScenarioFile(const std::string& name) {
    std::ifstream in(kv::test::sourceDir() / "tests/stub_backend/scenarios/server" / name);
    return json::parse(in);
}

json route(const std::string& path, json replies) {
    return {{"method", "POST"}, {"path", path}, {"replies", std::move(replies)}};
}

const std::string serverChatPath = "/hipaa-staging/v1/chat/completions";

// The reply of the scenario file with one change applied.
json chatReply(const std::function<void(json&)>& change = {}) {
    json reply = serverScenarioFile("chat-completion.json")["routes"][0]["replies"][0];
    if (change)
        change(reply["json"]);
    return reply;
}

// Answers every connection with a line that is not HTTP, then closes it.
class NotHttpServer {
public:
    NotHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("could not listen on loopback");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                const int client = ::accept(fd_, nullptr, nullptr);
                if (client < 0)
                    return;
                const char junk[] = "SSH-2.0-nothing-like-http\r\n\r\n";
                (void)!::write(client, junk, sizeof junk - 1);
                ::close(client);
            }
        });
    }
    ~NotHttpServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

class KevoltaServerTest : public ::testing::Test {
protected:
    kv::test::StubServer stub;
    ServerContext context = testing::serverStubContext(stub.port());
    ScopedServerLogCapture log;
    llm::ScopedLogCapture llmLog;
};

TEST_F(KevoltaServerTest, GroundingRequestSendsTheExactBodyAndHeaders) {
    stub.setScenario(serverScenarioFile("chat-completion.json"));
    KevoltaServer server(context);
    const std::string image = "data:image/png;base64,iVBORw0KGgo=";
    const std::vector<ChatMessage> messages = {
        ChatMessage::system("You locate elements."),
        ChatMessage::user(
            {ContentPart::makeImage(image),
             ContentPart::makeText("Query: Click at the OK button\nOutput only the coordinate of one "
                                   "point in your response.\n")}),
        ChatMessage::assistant(std::nullopt),
        ChatMessage::tool("done", "call-1"),
    };
    auto reply = server.chatCompletion(llmGoal::testing, messages, "", "parasail-ui-tars-1p5-7b");
    ASSERT_TRUE(reply) << llm::caseName(reply.error());
    EXPECT_EQ(*reply, "(512, 384)");

    const json requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], serverChatPath);
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer stg-token-A-0123456789abcdefghij");
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["x-user-id"], "unknown");
    EXPECT_EQ(requests[0]["json"], json::parse(R"({
        "goal": "testing", "model": "parasail-ui-tars-1p5-7b", "temperature": 0, "stream": false, "agentType": "",
        "messages": [
          {"role": "system", "content": "You locate elements."},
          {"role": "user", "content": [
            {"type": "image", "image_url": "data:image/png;base64,iVBORw0KGgo="},
            {"type": "text", "text": "Query: Click at the OK button\nOutput only the coordinate of one point in your response.\n"}]},
          {"role": "assistant", "content": ""},
          {"role": "tool", "content": "done"}]})"));
    EXPECT_TRUE(requests[0]["json"]["temperature"].is_number_integer());

    const std::string printed = log.text(ServerLogKind::print);
    EXPECT_NE(
        printed.find("Incoming messages:\nMessage [0]:\n  Role: system\n  Content: You locate elements.\n"
                     "Message [1]:\n  Role: user\n  Vision content with 2 parts\n"
                     "    Part 0: Image URL length: " +
                     std::to_string(image.size()) + "\n    Part 1: Text: Query: Click at the OK button\n"),
        std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Message [2]:\n  Role: assistant\n  Content: nil\n"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Raw response: {"), std::string::npos);
}

TEST_F(KevoltaServerTest, UserHeaderFollowsTheCurrentSignIn) {
    stub.setScenario(serverScenarioFile("chat-completion.json"));
    std::optional<std::string> user;
    context.signedInUser = [&user] { return user; };
    KevoltaServer server(context);
    for (const auto& [signedIn, header] :
         {std::pair<std::optional<std::string>, std::string>{std::nullopt, "unknown"},
          {"user-42", "user-42"},
          {std::nullopt, "unknown"}}) {
        user = signedIn;
        ASSERT_TRUE(server.chatCompletion(llmGoal::testing, {ChatMessage::user("x")}, "", "m"));
        EXPECT_EQ(stub.requests().back()["headers"]["x-user-id"], header);
    }
}

TEST_F(KevoltaServerTest, ReplyDecoding) {
    struct Case {
        const char* name;
        json reply;
        llm::LLMResult<std::string> expected;
        bool structuredFailure; // "Structured decoding failed: " printed
    };
    const Case cases[] = {
        {"complete reply", chatReply(), "(512, 384)", false},
        {"tool_calls missing: lenient fallback",
         chatReply([](json& j) { j["choices"][0]["message"].erase("tool_calls"); }), "(512, 384)", true},
        {"tool_calls holding objects: lenient fallback", chatReply([](json& j) {
             j["choices"][0]["message"]["tool_calls"] = json::array({{{"id", "t"}}});
         }),
         "(512, 384)", true},
        {"usage missing: lenient fallback", chatReply([](json& j) { j.erase("usage"); }), "(512, 384)", true},
        {"optional members null", chatReply([](json& j) {
             j["choices"][0]["finish_reason"] = nullptr;
             j["choices"][0]["message"]["reasoning_content"] = nullptr;
         }),
         "(512, 384)", false},
        {"empty content", chatReply([](json& j) { j["choices"][0]["message"]["content"] = ""; }),
         std::unexpected(LLMError::noResponse), false},
        {"no choices", chatReply([](json& j) { j["choices"] = json::array(); }),
         std::unexpected(LLMError::noResponse), false},
        {"content not text",
         chatReply([](json& j) { j["choices"][0]["message"]["content"] = json::array(); }),
         std::unexpected(LLMError::noResponse), true},
        {"body not JSON",
         {{"status", 200}, {"body", "(512, 384)"}},
         std::unexpected(LLMError::noResponse),
         true},
        {"rate limited",
         {{"status", 429}, {"json", chatReply()["json"]}},
         std::unexpected(LLMError::tokenLimit),
         false},
        {"server error", {{"status", 500}, {"body", "oops"}}, std::unexpected(LLMError::failure), false},
        {"not found",
         {{"status", 404}, {"json", chatReply()["json"]}},
         std::unexpected(LLMError::failure),
         false},
    };
    KevoltaServer server(context);
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route(serverChatPath, {c.reply})}}});
        ScopedServerLogCapture caseLog;
        auto result =
            server.chatCompletion(llmGoal::controller_ask, {ChatMessage::user("where?")}, "General", "m");
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(caseLog.contains("Structured decoding failed: "), c.structuredFailure)
            << c.name << caseLog.text();
        EXPECT_EQ(caseLog.contains("Raw response: "), c.reply.value("status", 200) == 200) << c.name;
    }
}

TEST_F(KevoltaServerTest, BodyThatIsNotUtf8IsNoResponse) {
    // "(512, \xFF384)"
    const json reply = {{"status", 200}, {"chunks", json::array({{{"data_base64", "KDUxMiwg/zM4NCk="}}})}};
    stub.setScenario({{"routes", {route(serverChatPath, json::array({reply}))}}});
    KevoltaServer server(context);
    EXPECT_EQ(server.chatCompletion(llmGoal::testing, {ChatMessage::user("x")}, "", "m").error(),
              LLMError::noResponse);
    EXPECT_FALSE(log.contains("Raw response: "));
}

TEST_F(KevoltaServerTest, LostConnectionsAreRepeatedThreeTimesPerRequest) {
    struct Case {
        int drops;
        llm::LLMResult<std::string> expected;
        std::size_t requests;
    };
    KevoltaServer server(context);
    // The same instance repeats again for every new request.
    for (const Case& c : {Case{3, "(512, 384)", 4}, Case{4, std::unexpected(LLMError::networkError), 4},
                          Case{3, "(512, 384)", 4}, Case{1, "(512, 384)", 2}}) {
        json replies = json::array();
        for (int i = 0; i < c.drops; ++i)
            replies.push_back({{"drop", "before_headers"}});
        replies.push_back(chatReply());
        stub.setScenario({{"routes", {route(serverChatPath, replies)}}});
        stub.reset();
        EXPECT_EQ(server.chatCompletion(llmGoal::testing, {ChatMessage::user("x")}, "", "m"), c.expected)
            << c.drops;
        EXPECT_EQ(stub.requests().size(), c.requests) << c.drops;
    }
    EXPECT_TRUE(log.text(ServerLogKind::critical).find("The network connection was lost.") !=
                std::string::npos);
}

TEST_F(KevoltaServerTest, TransferErrors) {
    struct Case {
        const char* name;
        std::string origin;
        json reply;
        LLMError expected;
        std::size_t requests; // reaching the stub
    };
    const std::string plain = "http://127.0.0.1:" + std::to_string(stub.port());
    NotHttpServer junk;
    const Case cases[] = {
        // A reply cut inside its body is a lost connection: repeated, then networkError.
        {"cut body",
         plain,
         {{"status", 200}, {"body", "0123456789"}, {"drop_after_bytes", 4}},
         LLMError::networkError,
         4},
        // A refused connection counts as offline, which is repeated the same way.
        {"refused", "http://127.0.0.1:1", chatReply(), LLMError::networkError, 0},
        // A reply that is not HTTP at all is neither: failure at once.
        {"not HTTP", "http://127.0.0.1:" + std::to_string(junk.port()), chatReply(), LLMError::failure, 0},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route(serverChatPath, {c.reply})}}});
        stub.reset();
        KevoltaServer server(
            testing::serverStubContext(stub.port(), {{"agent.server.hipaaOrigin", c.origin}}));
        ScopedServerLogCapture caseLog;
        EXPECT_EQ(server.chatCompletion(llmGoal::testing, {ChatMessage::user("x")}, "", "m").error(),
                  c.expected)
            << c.name;
        EXPECT_EQ(stub.requests().size(), c.requests) << c.name;
        EXPECT_NE(caseLog.text(ServerLogKind::critical), "") << c.name;
    }
}

TEST_F(KevoltaServerTest, MissingConfigurationIsAClearError) {
    struct Case {
        const char* name;
        testing::Entries settings;
        testing::Entries secrets;
        LLMError expected;
        const char* logged;
    };
    const Case cases[] = {
        {"no address",
         {{"agent.server.hipaaOrigin", ""}},
         testing::defaultServerSecrets(),
         LLMError::modelNotReady,
         "no address configured: set \"agent.server.hipaaOrigin\" or KV_AGENT_SERVER_HIPAAORIGIN"},
        {"address with a path",
         {{"agent.server.hipaaOrigin", "https://example.invalid/x"}},
         testing::defaultServerSecrets(),
         LLMError::modelNotReady,
         "\"agent.server.hipaaOrigin\" is not an origin"},
        {"no token",
         {},
         {},
         LLMError::apiKeyError,
         "no token configured: store the secret \"agent.server.stagingToken\" or set "
         "KV_AGENT_SERVER_STAGINGTOKEN"},
    };
    for (const auto& c : cases) {
        ScopedServerLogCapture caseLog;
        KevoltaServer server(testing::serverStubContext(stub.port(), c.settings, c.secrets));
        EXPECT_EQ(server.chatCompletion(llmGoal::testing, {ChatMessage::user("x")}, "", "m").error(),
                  c.expected)
            << c.name;
        EXPECT_TRUE(caseLog.text(ServerLogKind::critical).find(c.logged) != std::string::npos)
            << caseLog.text();
        EXPECT_EQ(caseLog.text(ServerLogKind::critical).find("http"), std::string::npos)
            << "no value is logged";
    }
    EXPECT_EQ(stub.requests().size(), 0u);
}

TEST(ServerEnvironment, BaseAddressesComeFromTheConfiguredOrigins) {
    const llm::Configuration config = testing::serverStubConfiguration(
        0, {{"agent.server.hipaaOrigin", "https://hipaa.example.test/"},
            {"agent.server.cloudrunOrigin", "https://run.example.test"},
            {"agent.cloudFunctions.origin", "https://cf.example.test:8443"},
            {"agent.cloudFunctions.annotationOrigin", "https://gw.example.test"},
            {"agent.server.localOrigin", ""}});
    struct Case {
        std::string actual, expected;
    };
    using T = TestEnvironment;
    using CF = CloudFunctionsEnvironment;
    const Case cases[] = {
        {*baseAddress(T::local, config), "http://127.0.0.1:8081"},
        {*baseAddress(T::staging, config), "https://hipaa.example.test/hipaa-staging"},
        {*baseAddress(T::production, config), "https://hipaa.example.test/hipaa-production"},
        {*baseAddress(T::cloudrun, config), "https://run.example.test"},
        {*baseAddress(CF::local, config), "http://127.0.0.1:8081"},
        {*baseAddress(CF::staging, config), "https://cf.example.test:8443/staging"},
        {*baseAddress(CF::production, config), "https://cf.example.test:8443/production"},
        {*baseAddress(CF::languageService, config),
         "https://cf.example.test:8443/Language-service-with-streaming"},
        {*baseAddress(CF::chatCompletionStaging, config),
         "https://cf.example.test:8443/chatCompletion-staging"},
        {*baseAddress(CF::languageServiceStaging, config),
         "https://cf.example.test:8443/language-service-with-streaming-staging"},
        {*baseAddress(CF::annotationService, config), "https://gw.example.test/default"},
        {*bearerToken(T::local, config), "stg-token-A-0123456789abcdefghij"},
        {*bearerToken(T::staging, config), "stg-token-A-0123456789abcdefghij"},
        {*bearerToken(T::production, config), "prod-token-B-0123456789ab"},
        {*bearerToken(T::cloudrun, config), "cloudrunTokenC0123456789abcdefgh"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "row " << i;
}

TEST(ServerEnvironment, OriginsAreSchemeHostAndPortOnly) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"https://a.example", "https://a.example"},
        {"http://127.0.0.1:8081/", "http://127.0.0.1:8081"},
        {"http://[::1]:9", "http://[::1]:9"},
        {"ftp://a.example", std::nullopt},
        {"a.example", std::nullopt},
        {"https://", std::nullopt},
        {"https://a.example/path", std::nullopt},
        {"https://user@a.example", std::nullopt},
        {"https://a.example?x=1", std::nullopt},
        {"https://a.example#f", std::nullopt},
        {"https://a example", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizedOrigin(c.text), c.expected) << c.text;
}

TEST(ServerEnvironment, GoalsUseTheirCaseNamesOnTheWire) {
    const char* names[] = {"controller_set_slider",
                           "controller_ask",
                           "controller_htmlGrounding",
                           "orvane_system1_planner",
                           "orvane_system2_planner",
                           "orvane_task_verification",
                           "orvane1_high_level_plan",
                           "orvane1_subtask_plan",
                           "orvane1_high_level_ask",
                           "orvane1_task_verification",
                           "orvane1_subtask_verification",
                           "anthropic_computer_use",
                           "openai_computer_use",
                           "rephrase_plan",
                           "testing",
                           "verification"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(toString(static_cast<llmGoal>(i)), names[i]);
        EXPECT_EQ(llmGoalFromString(names[i]), static_cast<llmGoal>(i));
    }
    EXPECT_EQ(llmGoalFromString("Testing"), std::nullopt);
    EXPECT_EQ(llmGoalFromString(""), std::nullopt);
}

} // namespace
} // namespace kv::agent
