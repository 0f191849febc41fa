// Recommendations, the streamed language service and session events on the loopback stub.

#include "app/services/server/KevoltaServer.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// These tests run the three cloud function calls against the loopback stub and compare results,
// headers, bodies and delivered lines with fixed expectations. The fixture signs in an account and
// builds the server from a configuration that points at the stub; members are declared so that the
// server is destroyed first. A scenario has to be set before each call, and the stub records
// header names in lower case, which is how the checks look them up.
struct CloudFixture : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    void SetUp() override {
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
};

TEST_F(CloudFixture, RecommendationOutcomes) {
    struct Case {
        const char* name;
        json reply;
        ServerResult<std::string> expected;
    };
    // The two 500 cases differ only in their body. HTML cannot be parsed and gives "unknown",
    // while an empty JSON object lets the status through as "HTTP Status: 500". The dropped
    // connection also ends as "unknown".
    const Case cases[] = {
        {"text", {{"json", {{"choices", {{{"message", {{"content", "try this"}}}}}}}}}, "try this"},
        {"no choices", {{"json", {{"choices", json::array()}}}}, std::unexpected(LLMError::noResponse())},
        {"500 HTML",
         {{"status", 500}, {"body", "<html>"}},
         std::unexpected(LLMError::unknownError("unknown"))},
        {"500 JSON",
         {{"status", 500}, {"json", json::object()}},
         std::unexpected(LLMError::unknownError("HTTP Status: 500"))},
        {"429 JSON", {{"status", 429}, {"json", json::object()}}, std::unexpected(LLMError::tokenLimit())},
        {"dropped", {{"drop", "before_headers"}}, std::unexpected(LLMError::unknownError("unknown"))},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/staging/recommendation", {c.reply})}}});
        EXPECT_EQ(
            offMain([&] { return server->getRecommendation(std::nullopt, std::nullopt, std::nullopt); }),
            c.expected)
            << c.name;
    }
}

TEST_F(CloudFixture, RecommendationHeadersCarryPageTextSafely) {
    stub.setScenario({{"routes", {route("POST", "/staging/recommendation", {{{"json", json::object()}}})}}});
    // The first request leaves all three texts out and the second supplies them all, so the checks
    // below can compare absent with present headers.
    offMain([&] { return server->getRecommendation(std::nullopt, std::nullopt, std::nullopt); });
    offMain([&] {
        // Three hazards at once: a character outside ASCII, a line break that would start a new
        // header, and a text too long for a header.
        return server->getRecommendation("https://page.test/caf\xC3\xA9", "Title\r\nX-Injected: yes",
                                         std::string(20000, 'h'));
    });
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The recommendation sends no body at all; whatever it has to say is in the headers.
    EXPECT_EQ(requests[0]["body"], "");
    EXPECT_FALSE(requests[0]["headers"].contains("pageurl"));
    // Cloud functions are not given the user header that the planner and chat requests carry.
    EXPECT_FALSE(requests[0]["headers"].contains("x-user-id"));
    EXPECT_EQ(requests[0]["headers"]["authorization"], std::string("Bearer ") + cloudFunctionToken);
    // The accented letter is two bytes in UTF-8, C3 and A9, and each is percent-encoded.
    EXPECT_EQ(requests[1]["headers"]["pageurl"], "https://page.test/caf%C3%A9");
    // Only the line break is removed. The rest stays as plain text inside the title, and the next
    // check confirms that no separate header came of it.
    EXPECT_EQ(requests[1]["headers"]["pagetitle"], "TitleX-Injected: yes");
    EXPECT_FALSE(requests[1]["headers"].contains("x-injected"));
    // The 20000 characters are cut to 8192.
    EXPECT_EQ(requests[1]["headers"]["historymessage"].get<std::string>().size(), 8192u);
}

// Checks that lines come out whole however the reply is cut into pieces, and which endings count
// as failure.
TEST_F(CloudFixture, LanguageServiceStream) {
    struct Case {
        const char* name;
        json reply;
        std::vector<std::string> lines;
        // Concerns the transport alone. The 401 case is false because its body is passed on as a
        // line and the call itself succeeds.
        bool fails;
    };
    // In the first case the blank line and the carriage return do not reach the handler. The
    // pieces given in base64 can end in the middle of a character, and the expected lines show
    // them joined again. In the last case "ok" and its line end take three of the six bytes before
    // the drop, so the second line is still open when the connection breaks; it is withheld and
    // the call fails.
    const Case cases[] = {
        {"three lines",
         {{"chunks", {{{"data", "data: 1\n"}}, {{"data", "\ndata: 2\r\n"}}, {{"data", "data: 3\n"}}}}},
         {"data: 1", "data: 2", "data: 3"},
         false},
        {"split inside a character",
         {{"chunks", {{{"data_base64", "Y2Fmw6kgw6k="}}, {{"data", "\n"}}}}},
         {"caf\xC3\xA9 \xC3\xA9"},
         false},
        {"cut apart across pieces",
         {{"chunks", {{{"data_base64", "Y2Fmww=="}}, {{"data_base64", "qQpuZXh0"}}}}},
         {"caf\xC3\xA9", "next"},
         false},
        {"401 line passed on",
         {{"status", 401}, {"json", {{"error", "denied"}}}},
         {R"({"error":"denied"})"},
         false},
        {"dropped", {{"drop", "before_headers"}}, {}, true},
        {"cut inside a character",
         {{"chunks", {{{"data", "ok\n"}}, {{"data_base64", "YWLD"}}}}, {"drop_after_bytes", 6}},
         {"ok"},
         true},
    };
    for (const auto& c : cases) {
        stub.setScenario(
            {{"routes", {route("POST", "/Language-service-with-streaming/language_service_3", {c.reply})}}});
        std::vector<std::string> lines;
        const auto result = offMain([&] {
            return server->streamLanguageService(server->languageServiceCFEnv(), "language_service_3",
                                                 {{"local_date_time", "kept"}}, [&](std::string_view line) {
                                                     lines.emplace_back(line);
                                                     // Accepting every line means the whole reply is
                                                     // read; returning false here would end the stream as
                                                     // a success.
                                                     return true;
                                                 });
        });
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(!result.has_value(), c.fails) << c.name;
    }
    // The time supplied by the caller was not overwritten with the current one.
    EXPECT_EQ(stub.requests().at(0)["json"]["local_date_time"], "kept");
}

// Sends the same event twice, without and with feedback, to show the difference in the body.
TEST_F(CloudFixture, HumanFeedbackBody) {
    stub.setScenario({{"routes", {route("POST", "/staging/system2_event", {{{"status", 200}}})}}});
    offMain([&] {
        server->postHumanFeedback("s1", "clicked", std::nullopt);
        server->postHumanFeedback("s1", "clicked", "None");
        return 0;
    });
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Compared as raw text, so the order of the members and the absence of human_feedback are both
    // checked.
    EXPECT_EQ(requests[0]["body"], R"({"session_id":"s1","data":"clicked","user_id":"user-7"})");
    EXPECT_EQ(requests[1]["json"]["human_feedback"], "None");
}

} // namespace
} // namespace kv::app
