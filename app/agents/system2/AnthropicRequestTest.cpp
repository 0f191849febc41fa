// The computer-use request on the loopback stub: headers, body, reply checks and the device token.

#include "app/agents/system2/AnthropicRequest.h"

#include "app/agents/system2/AnthropicHardwareUUID.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

constexpr const char* languageServicePath = "/Language-service-with-streaming";
constexpr const char* machineId = "0123456789abcdef0123456789abcdef";

struct AnthropicRequestTest : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    AnthropicRequestSources sources{[] { return std::optional<std::string>("device-hash"); }};
    void SetUp() override {
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }

    std::expected<json, AnthropicRequestError> send(const json& messages) {
        return offMain([&] { return sendRequest(*server, messages, "session-1", {}, sources); });
    }
    json onlyRequest() {
        const auto requests = stub.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? json::object() : requests[0];
    }
};

TEST_F(AnthropicRequestTest, HeadersAndBodyFollowTheAccount) {
    struct Case {
        const char* name;
        std::optional<std::string> user;
        std::string key;
    };
    const Case cases[] = {
        {"signed out, no key", std::nullopt, ""},
        {"signed in, no key", "user-7", ""},
        {"signed in with a key", "user-7", "sk-ant-user-own-key-123"},
    };
    const json messages = json::array({{{"role", "user"}, {"content", "press Go"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.setScenario(
            {{"routes", {route("POST", languageServicePath, {{{"json", {{"content", json::array()}}}}})}}});
        if (c.user)
            account.signIn(*c.user, "dev@example.test");
        else
            account.signOut();
        account.setModelKey("anthropic", c.key);

        ASSERT_TRUE(send(messages).has_value());
        const json request = onlyRequest();
        const json& headers = request["headers"];
        EXPECT_EQ(headers["authorization"], std::string("Bearer ") + cloudFunctionToken);
        EXPECT_EQ(headers["session-id"], "session-1");
        EXPECT_EQ(headers["model"], std::string(anthropicComputerUseModel));
        EXPECT_EQ(headers["x-user-id"], c.user.value_or(""));
        EXPECT_EQ(headers.contains("user-token"), c.user.has_value());
        if (c.user) {
            EXPECT_EQ(headers["user-token"], headers["x-user-id"]);
        }
        EXPECT_EQ(headers.contains("x-api-key"), !c.key.empty());
        EXPECT_EQ(headers["device-token"], "device-hash");

        const json body = json::parse(request["body"].get<std::string>());
        EXPECT_EQ(body["goal"], "anthropic_computer_use");
        EXPECT_EQ(body["model"], headers["model"]);
        EXPECT_EQ(body["max_tokens"], 1024);
        EXPECT_EQ(body["model_api_key"], c.key);
        EXPECT_EQ(body["messages"], messages);
        EXPECT_EQ(body["tools"], json::array({{{"type", "computer_20241022"},
                                               {"name", "computer"},
                                               {"display_width_px", 1024},
                                               {"display_height_px", 768},
                                               {"display_number", 1}}}));
        stub.reset();
    }
}

TEST_F(AnthropicRequestTest, ReplyShapes) {
    using Kind = AnthropicRequestError::Kind;
    struct Case {
        const char* name;
        json reply;
        std::optional<Kind> error;
        const char* says = ""; // a part of the error's description
    };
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += "{\"content\":";
    deep += "[]" + std::string(100'000, '}');
    const Case cases[] = {
        {"object", {{"json", {{"content", json::array()}}}}, std::nullopt},
        {"HTTP 500 with an object is a reply",
         {{"status", 500}, {"json", {{"error", "overloaded"}}}},
         std::nullopt},
        {"array", {{"json", json::array({1, 2})}}, Kind::invalidJSONResponse},
        {"bare string", {{"body", "\"text\""}}, Kind::invalidJSONResponse},
        {"not JSON", {{"body", "<html>"}}, Kind::unreadableJSON},
        {"dropped", {{"drop", "before_headers"}}, Kind::transport},
        {"objects nested 10^5 deep", {{"body", deep}}, Kind::unreadableJSON, "nested deeper than 512 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub.setScenario({{"routes", {route("POST", languageServicePath, {c.reply})}}});
        auto reply = send(json::array());
        ASSERT_EQ(reply.has_value(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(reply.error().kind, *c.error);
            if (*c.error == Kind::invalidJSONResponse) {
                EXPECT_EQ(reply.error().description, "Invalid JSON response");
            }
            EXPECT_NE(reply.error().description.find(c.says), std::string::npos) << reply.error().description;
        }
    }
}

TEST_F(AnthropicRequestTest, HeaderOrderIsFixed) {
    AnthropicRequestIdentity identity{"http://x.test", "tok", "s", UserIdentity{"u", "e"}, "k", "d"};
    std::vector<std::string> names;
    for (const auto& [name, value] : anthropicRequestHeaders(identity))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Authorization", "session-id", "X-USER-ID",
                                               "x-api-key", "model", "user-token", "device-token"}));
}

TEST_F(AnthropicRequestTest, CancelledTokenSendsNothing) {
    stub.setScenario({{"routes", {route("POST", languageServicePath, {{{"json", json::object()}}})}}});
    platform::CancellationSource source;
    source.cancel();
    auto reply = offMain([&] { return sendRequest(*server, json::array(), "s", source.token(), sources); });
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, AnthropicRequestError::Kind::cancelled);
    EXPECT_TRUE(stub.requests().empty());
}

TEST_F(AnthropicRequestTest, SecretsStayOutOfTheLog) {
    account.signIn("user-7", "dev@example.test");
    account.setModelKey("anthropic", "sk-ant-user-own-key-123");
    // A back end that echoes what it was sent.
    const json echo = {{"content", json::array()},
                       {"request",
                        {{"headers",
                          {{"Authorization", "Bearer CFtoken012345678"},
                           {"x-api-key", "sk-ant-user-own-key-123"},
                           {"user-token", "user-7"},
                           {"device-token", "device-hash"}}},
                         {"model_api_key", "sk-ant-user-own-key-123"}}}};
    stub.setScenario({{"routes", {route("POST", languageServicePath, {{{"json", echo}}})}}});
    ScopedLoggerCapture capture;
    ASSERT_TRUE(send(json::array()).has_value());
    EXPECT_TRUE(capture.contains("Response JSON: "));
    for (const char* secret : {"CFtoken012345678", "sk-ant-user-own-key-123", "device-hash"})
        EXPECT_FALSE(capture.contains(secret)) << secret;
}

TEST(AnthropicHardwareUUID, HashesTheMachineId) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("kv-device-token-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(folder / name) << text;
        return folder / name;
    };
    const auto plain = write("plain", std::string(machineId) + "\n");
    const auto padded = write("padded", std::string("  ") + machineId + " \n");
    const auto other = write("other", "fedcba9876543210fedcba9876543210\n");
    const auto empty = write("empty", "\n");

    const auto token = hardwareUUID(plain);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 64u);
    EXPECT_EQ(token->find(machineId), std::string::npos);
    EXPECT_EQ(hardwareUUID(padded), token);
    EXPECT_NE(hardwareUUID(other), token);
    EXPECT_EQ(hardwareUUID(empty), std::nullopt);
    EXPECT_EQ(hardwareUUID(folder / "missing"), std::nullopt);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace kv::app
