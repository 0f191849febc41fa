/*
 * Drives LanguageServer's two chat calls, languageServerChat and chatViaCF, against scripted
 * replies and checks three things: the value or error returned, the request that arrived, and what
 * was logged. Each case queues replies on a new LanguageServiceFixture, makes the call through
 * servingMainThread, then reads the recorded requests and captured log lines. The tests also pin
 * which failures are repeated, which end before a request is sent, and that calling on the main
 * thread ends the process.
 */
#include "app/services/LanguageServer.h"

#include "app/services/GlobalVariables.h"
#include "app/services/Logger.h"
#include "app/services/testing/LanguageServiceFixture.h"
#include "app/services/testing/OffMainThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <set>

namespace kv::app {
namespace {

using llm::openai::ChatMessage;
using testing::LanguageServiceFixture;
using testing::servingMainThread;
using Case_ = LLMError::Case;

// Shared by the tests, so a change here also means changing the messages they expect: the table
// below compares both entries in order, and ChatViaCFTable looks at index 1, the user's message.
const std::vector<ChatMessage> conversation = {ChatMessage::system("be brief"),
                                               ChatMessage::user("what is 2+2?")};

// Gives the key names as a set, so a comparison ignores their order but fails on a missing or an
// additional key.
std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.insert(key);
    return keys;
}

// Each row scripts one reply and states the whole outcome. The checks on the request body and
// headers are the same for success and failure, because the reply can't influence what was sent
// before it.
TEST(LanguageServer, LanguageServerChatStatusTable) {
    struct Case {
        const char* name;
        nlohmann::json reply;
        PlannerModel model;
        // With std::nullopt nobody is signed in, and the request is then expected to carry an
        // empty user id rather than none.
        std::optional<std::string> user;
        ServerResult<std::string> expected;
        std::string expectedModel;
        std::string expectedKey;
        std::vector<std::string> errorLines; // each line's beginning
    };
    const std::string google = testing::googleTestKey, anthropic = testing::anthropicTestKey;
    // The rows show how a status selects the error. A 200 without usable text is noResponse, and
    // of those only the undecodable body logs an error line. A 429 is tokenLimit without its body
    // being quoted. A 400 gives badRequestError when the body has an error text, as with "bad",
    // and otherwise falls back to unknownError with "HTTP Status: 400", the form 503 takes even
    // though its body has an error text.
    const Case cases[] = {
        {"200 with text",
         testing::completionReply({{"role", "assistant"}, {"content", "4"}}),
         PlannerModel::gemini2flash,
         "user-7",
         "4",
         "gemini/gemini-2.0-flash",
         google,
         {}},
        {"200 undecodable",
         {{"status", 200}, {"body", "{\"choices\": [ broken"}},
         PlannerModel::jsplan,
         std::nullopt,
         std::unexpected(LLMError::noResponse()),
         "claude-3-5-sonnet",
         anthropic,
         {"Error decoding JSON: "}},
        {"200 without choices",
         testing::completionReplyWithChoices(nlohmann::json::array()),
         PlannerModel::vertexGemini2Flash,
         "user-7",
         std::unexpected(LLMError::noResponse()),
         "vertex-gemini-2.0-flash",
         "",
         {}},
        {"200 assistant without content",
         testing::completionReply({{"role", "assistant"}}),
         PlannerModel::gpt4o,
         "user-7",
         std::unexpected(LLMError::noResponse()),
         "gpt-4o",
         testing::openaiTestKey,
         {}},
        {"429 whatever the body",
         {{"status", 429}, {"json", {{"error", "slow down"}}}},
         PlannerModel::groqDeepseek,
         "user-7",
         std::unexpected(LLMError::tokenLimit("")),
         languageServiceModelId(PlannerModel::groqDeepseek),
         testing::groqTestKey,
         {"Exceeded token limit."}},
        {"400 with an error text",
         {{"status", 400}, {"json", {{"error", "bad"}}}},
         PlannerModel::gemini2flash,
         "user-7",
         std::unexpected(LLMError::badRequestError("bad")),
         "gemini/gemini-2.0-flash",
         google,
         {"Error statusCode: 400", "Error response: {\"error\":\"bad\"}"}},
        {"400 with an object without error",
         {{"status", 400}, {"json", nlohmann::json::object()}},
         PlannerModel::jsplan,
         "user-7",
         std::unexpected(LLMError::unknownError("HTTP Status: 400")),
         "claude-3-5-sonnet",
         anthropic,
         {"Error statusCode: 400", "Error response: {}"}},
        {"503",
         {{"status", 503}, {"json", {{"error", "overloaded"}}}},
         PlannerModel::vertexGemini2Flash,
         "user-7",
         std::unexpected(LLMError::unknownError("HTTP Status: 503")),
         "vertex-gemini-2.0-flash",
         "",
         {"Unknown error statusCode: 503", "Error response: {\"error\":\"overloaded\"}"}},
    };
    for (const auto& c : cases) {
        // A new fixture for each row starts with no recorded requests, so the count of one below
        // belongs to this row alone.
        LanguageServiceFixture f;
        f.signedInUser = c.user;
        f.reply({c.reply});
        ScopedLoggerCapture capture;
        // The client refuses to run on the main thread, as the death test at the end shows, so the
        // call goes through this helper.
        auto result = servingMainThread(
            [&] { return f.client->languageServerChat(llmGoal::controller_ask, conversation, 0, c.model); });
        EXPECT_EQ(result, c.expected) << c.name;
        const auto errors = capture.texts(LogLevel::error);
        // Must stop the test on a mismatch, since the loop below uses the same index for both
        // lists. A row with no errorLines thereby also demands that nothing was logged at error
        // level.
        ASSERT_EQ(errors.size(), c.errorLines.size()) << c.name;
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(errors[i].starts_with(c.errorLines[i])) << c.name << ": " << errors[i];
        EXPECT_TRUE(capture.contains("model is " + c.expectedModel)) << c.name;

        const auto requests = f.requests();
        // Guards requests[0] below and shows that no status in the table, 429 and 503 included,
        // leads to a second attempt.
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& body = requests[0]["json"];
        // Pins the exact set of fields: adding one to the body or dropping one fails here until
        // this list is changed too.
        EXPECT_EQ(keysOf(body), (std::set<std::string>{"goal", "user_id", "app_version", "model",
                                                       "model_api_key", "temperature", "stream", "messages"}))
            << c.name;
        EXPECT_EQ(body["goal"], "controller_ask") << c.name;
        EXPECT_EQ(body["model"], c.expectedModel) << c.name;
        EXPECT_EQ(body["model_api_key"], c.expectedKey) << c.name;
        EXPECT_TRUE(body["temperature"].is_number_float()) << c.name;
        // The value has to be carried as a double. A float 0.7 widened to double is about
        // 0.69999999, which is off by far more than the few units in the last place that this
        // comparison allows.
        EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.7) << c.name;
        EXPECT_EQ(body["stream"], false) << c.name;
        EXPECT_EQ(body["app_version"], "1.4.0") << c.name;
        EXPECT_EQ(body["user_id"], c.user.value_or("")) << c.name;
        // Parsed before comparing, so spacing and key order don't matter, while the order of the
        // messages does.
        EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"role":"system","content":"be brief"},
                                                               {"role":"user","content":"what is 2+2?"}])"))
            << c.name;
        const auto& headers = requests[0]["headers"];
        // The default tells a header that is missing from one that is present but empty; without a
        // signed-in user the second is expected.
        EXPECT_EQ(headers.value("x-user-id", "<absent>"), c.user.value_or("")) << c.name;
        EXPECT_EQ(headers["authorization"], std::string("Bearer ") + testing::serviceToken) << c.name;
        EXPECT_EQ(headers["content-type"], "application/json") << c.name;
        // No key or token in any line.
        for (const auto& line : capture.lines()) {
            EXPECT_EQ(line.text.find(testing::serviceToken), std::string::npos) << c.name;
            // Searching for an empty key would match at position 0 of every line, so a row that
            // expects no key skips the search.
            if (!c.expectedKey.empty()) {
                EXPECT_EQ(line.text.find(c.expectedKey), std::string::npos) << c.name << ": " << line.text;
            }
        }
    }
}

// Error replies whose body can't be parsed also become unknownError, but with a text other than
// the "HTTP Status" one that the table expects for JSON bodies. The exact wording is left open.
TEST(LanguageServer, LanguageServerChatErrorBodiesThatAreNotJson) {
    struct Case {
        const char* name;
        int status;
    };
    for (const Case& c : {Case{"400 not JSON", 400}, Case{"500 not JSON", 500}}) {
        LanguageServiceFixture f;
        f.reply({{{"status", c.status}, {"body", "<html>gateway</html>"}}});
        auto result = servingMainThread([&] {
            return f.client->languageServerChat(llmGoal::controller_ask, conversation, 0,
                                                PlannerModel::gemini2flash);
        });
        // error() may only be read when there is no value, so a success has to end the test here.
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), Case_::unknownError) << c.name;
        EXPECT_FALSE(result.error().text().empty()) << c.name;
        EXPECT_EQ(result.error().text().find("HTTP Status"), std::string::npos) << c.name;
        EXPECT_EQ(f.requests().size(), 1u) << c.name << ": not repeated";
    }
}

// A connection lost before or during the reply is tried again up to three times, which makes four
// requests at most. The attempt number in the log counts the repeats, not the first request.
TEST(LanguageServer, LostConnectionsAreRepeatedThreeTimes) {
    struct Case {
        const char* name;
        nlohmann::json replies;
        std::size_t requests;
        ServerResult<std::string> expected;
        std::vector<std::string> retryLines;
    };
    const nlohmann::json ok = testing::completionReply({{"role", "assistant"}, {"content", "fine"}});
    const nlohmann::json beforeHeaders = {{"drop", "before_headers"}};
    // The padding makes the body longer than 200 bytes, so cutting it after 20 leaves a reply that
    // has begun but can't be complete.
    const nlohmann::json midBody = {
        {"json", {{"choices", nlohmann::json::array()}, {"padding", std::string(200, 'x')}}},
        {"drop_after_bytes", 20}};
    const std::vector<std::string> three = {"Language server lost network connection. Retry attempt 1",
                                            "Language server lost network connection. Retry attempt 2",
                                            "Language server lost network connection. Retry attempt 3"};
    // The first two rows list a single reply and rely on the fixture giving it for all four
    // requests. The third uses up its list: two drops log attempts 1 and 2, and the third request
    // gets "fine".
    const Case cases[] = {
        {"dropped before the headers every time",
         {beforeHeaders},
         4,
         std::unexpected(LLMError::unknownError("")),
         three},
        {"dropped mid-body every time", {midBody}, 4, std::unexpected(LLMError::unknownError("")), three},
        {"dropped twice, then answered", {beforeHeaders, midBody, ok}, 3, "fine", {three[0], three[1]}},
    };
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        f.reply(c.replies);
        ScopedLoggerCapture capture;
        auto result = servingMainThread([&] {
            return f.client->languageServerChat(llmGoal::controller_ask, conversation, 0,
                                                PlannerModel::gemini2flash);
        });
        EXPECT_EQ(f.requests().size(), c.requests) << c.name;
        std::vector<std::string> retryLines;
        // Only the retry lines are compared; other error lines may appear among them without
        // failing the test.
        for (const auto& line : capture.texts(LogLevel::error))
            if (line.starts_with("Language server lost"))
                retryLines.push_back(line);
        EXPECT_EQ(retryLines, c.retryLines) << c.name;
        // A success is compared whole. For a failure the row's error only marks that one is
        // expected: its kind and the beginning of its text are checked, and what follows that
        // beginning is left open.
        if (c.expected) {
            EXPECT_EQ(result, c.expected) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().kind(), Case_::unknownError) << c.name;
            EXPECT_TRUE(result.error().text().starts_with("The network connection was lost.")) << c.name;
        }
    }
}

// A connection that was never made differs from one that was lost. Both end as unknownError, so
// the absence of a retry line is what tells them apart here.
TEST(LanguageServer, ARefusedConnectionIsNotRepeated) {
    // The origin is a port on the local machine where no server is expected to listen, so the
    // connection attempt itself fails.
    LanguageServiceFixture f({.extraSettings = {{"app.cloudFunctions.origin", "http://127.0.0.1:1"}}});
    ScopedLoggerCapture capture;
    auto result = servingMainThread([&] {
        return f.client->languageServerChat(llmGoal::controller_ask, conversation, 0,
                                            PlannerModel::gemini2flash);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Case_::unknownError);
    EXPECT_FALSE(capture.contains("Retry attempt"));
}

// Without stored secrets the request still goes out, with its key and authorization fields
// present, and the server's refusal comes back as an ordinary error.
TEST(LanguageServer, MissingSecretsAreSentEmptyAndNeverLogged) {
    LanguageServiceFixture f({.withSecrets = false});
    f.reply({{{"status", 401}, {"json", {{"error", "unauthorised"}}}}});
    auto result = servingMainThread([&] {
        return f.client->languageServerChat(llmGoal::controller_ask, conversation, 0,
                                            PlannerModel::gemini2flash);
    });
    // The reply's "unauthorised" is not passed on: for a 401 the error holds only the status,
    // unlike a 400, whose error text becomes the error's own.
    EXPECT_EQ(result, std::unexpected(LLMError::unknownError("HTTP Status: 401")));
    const auto requests = f.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["model_api_key"], "");
    // The header is still sent and is expected to hold the scheme alone, with no trailing space.
    EXPECT_EQ(requests[0]["headers"]["authorization"], "Bearer");
}

TEST(LanguageServer, MessagesThatCannotBeEncodedFailBeforeSending) {
    LanguageServiceFixture f;
    // Queued although no request should come: if one were sent, it would get a good answer and the
    // checks below would show it.
    f.reply({testing::completionReply({{"role", "assistant"}, {"content", "x"}})});
    ScopedLoggerCapture capture;
    auto result = servingMainThread([&] {
        // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and not a
        // continuation byte, so the text is not valid UTF-8 and can't be written as JSON.
        return f.client->languageServerChat(llmGoal::controller_ask, {ChatMessage::user("bad \xC3\x28 text")},
                                            0, PlannerModel::gemini2flash);
    });
    EXPECT_EQ(result, std::unexpected(LLMError::failure()));
    EXPECT_EQ(capture.texts(LogLevel::error), std::vector<std::string>{"Failed to encode messages."});
    EXPECT_TRUE(f.requests().empty());
}

TEST(LanguageServer, ChatViaCFTable) {
    struct Case {
        const char* name;
        nlohmann::json reply;
        ServerResult<std::string> expected;
        // Two different paths end in noResponse, and this log line separates them: it is expected
        // when the reply is an object without a usable text, and not when the reply isn't an
        // object at all.
        bool unableToExtract;
    };
    const Case cases[] = {
        {"first choice's content", testing::completionReply({{"role", "assistant"}, {"content", "plan"}}),
         "plan", false},
        {"empty choices", testing::completionReplyWithChoices(nlohmann::json::array()),
         std::unexpected(LLMError::noResponse()), true},
        {"content not a text", testing::completionReply({{"role", "assistant"}, {"content", nullptr}}),
         std::unexpected(LLMError::noResponse()), true},
        {"a reply that is not an object",
         {{"status", 200}, {"json", nlohmann::json::array({1, 2})}},
         std::unexpected(LLMError::noResponse()),
         false},
        {"429", {{"status", 429}, {"body", "slow"}}, std::unexpected(LLMError::tokenLimit()), false},
    };
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        f.signedInUser = "user-9";
        f.reply({c.reply});
        ScopedLoggerCapture capture;
        auto result = servingMainThread([&] {
            // Here the caller supplies the model id and key as strings, and both must arrive
            // unchanged in the body.
            return f.client->chatViaCF(llmGoal::orvane_system2_planner,
                                       "gemini/gemini-2.0-flash-thinking-exp-01-21", "caller-key",
                                       conversation);
        });
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_EQ(capture.contains("unable to extract message"), c.unableToExtract) << c.name;
        const auto requests = f.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& body = requests[0]["json"];
        EXPECT_EQ(body["goal"], "orvane_system2_planner") << c.name;
        EXPECT_EQ(body["model"], "gemini/gemini-2.0-flash-thinking-exp-01-21") << c.name;
        EXPECT_EQ(body["model_api_key"], "caller-key") << c.name;
        // The type is checked separately because 0 and 0.0 compare equal as JSON values, so the
        // next check would accept either. languageServerChat sends a floating-point number
        // instead.
        EXPECT_TRUE(body["temperature"].is_number_integer()) << c.name;
        EXPECT_EQ(body["temperature"], 0) << c.name;
        EXPECT_EQ(body["stream"], false) << c.name;
        EXPECT_EQ(body["user_id"], "user-9") << c.name;
        // Only its presence is checked, as its value changes with the clock. languageServerChat's
        // body has no such field.
        EXPECT_TRUE(body.contains("local_date_time")) << c.name;
        EXPECT_EQ(body["messages"][1], (nlohmann::json{{"role", "user"}, {"content", "what is 2+2?"}}))
            << c.name;
    }
}

// A back end that echoes what it was sent, the user's own key and the cloud-function token, in its
// error replies: neither reaches the error value or a log line, whichever way the key was read.
TEST(LanguageServer, KeysEchoedByAHostileBackEndReachNoErrorValueOrLogLine) {
    platform::MainActor::adoptCurrentThread();
    test::TempDir dir;
    platform::Settings settings{dir / "settings.json", platform::Settings::Options{std::chrono::hours(1)}};
    platform::MemorySecretStore secrets;
    const std::string storedKey = "sk-proj-echoedByTheBackEnd-" + std::string(30, 'e');
    ASSERT_TRUE(secrets.store("openAIKey", storedKey));
    GlobalVariables globals(settings, secrets, [](std::function<void(bool)> done) { done(true); });
    // Read back through GlobalVariables instead of reusing storedKey, so the key takes the route
    // it would take for a caller of chatViaCF.
    const std::string userKey = globals.modelKeyMap.at("openai");
    // If the two differed, the searches below would look for a text that was never sent and would
    // pass without showing anything.
    ASSERT_EQ(userKey, storedKey);

    // chatViaCF sends the key its caller read, languageServerChat the one the configuration holds;
    // both send the cloud-function token.
    const std::string token = testing::serviceToken;
    // Builds the reply text from the key that the chosen call really sends, plus the token common
    // to both.
    auto echo = [&](bool viaCloudFunction) {
        return "no access with " + (viaCloudFunction ? userKey : testing::openaiTestKey) + " (token " +
               token + ")";
    };
    struct Case {
        const char* name;
        bool viaCloudFunction;
        std::function<nlohmann::json(const std::string&)> reply;
    };
    const Case cases[] = {
        {"chatViaCF, a text body", true,
         [](const std::string& text) {
             return nlohmann::json{{"status", 500}, {"body", text}};
         }},
        {"chatViaCF, a JSON body", true,
         [](const std::string& text) {
             return nlohmann::json{{"status", 401}, {"json", {{"error", text}}}};
         }},
        {"chatViaCF, a long body", true,
         [](const std::string& text) {
             // Puts the key and token behind 5000 characters, while the error's description may
             // have at most 1000 in total.
             return nlohmann::json{{"status", 502}, {"body", std::string(5000, '.') + text}};
         }},
        {"languageServerChat, a bad request", false,
         [](const std::string& text) {
             // Uses 400 because that status carries the reply's own error text into the error
             // value, as the "bad" row of the first table shows.
             return nlohmann::json{{"status", 400}, {"json", {{"error", text}}}};
         }},
    };
    for (const auto& c : cases) {
        LanguageServiceFixture f;
        f.reply({c.reply(echo(c.viaCloudFunction))});
        ScopedLoggerCapture capture;
        auto result = servingMainThread([&] {
            return c.viaCloudFunction
                       ? f.client->chatViaCF(llmGoal::orvane_system2_planner, "gpt-4o", userKey, conversation)
                       : f.client->languageServerChat(llmGoal::controller_ask, conversation, 0,
                                                      PlannerModel::gpt4o);
        });
        ASSERT_FALSE(result) << c.name;
        const std::string error = result.error().description();
        for (const std::string& secret : {c.viaCloudFunction ? userKey : testing::openaiTestKey, token}) {
            // Searches for the first twelve characters only, so that a key which was cut short but
            // still shows its beginning is found as well.
            EXPECT_EQ(error.find(secret.substr(0, 12)), std::string::npos) << c.name << ": " << error;
            EXPECT_FALSE(capture.contains(secret.substr(0, 12))) << c.name;
        }
        EXPECT_LE(error.size(), 1000u) << c.name;
    }
}

TEST(LanguageServerDeathTest, RefusesTheMainThread) {
    // In this style the child process starts the test program anew and runs up to this test,
    // instead of continuing from a fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process, so making its thread the main thread leaves the parent
    // unchanged. The last argument is matched against what the child writes to standard error.
    EXPECT_DEATH(
        {
            LanguageServiceFixture f;
            platform::MainActor::adoptCurrentThread();
            (void)f.client->languageServerChat(llmGoal::controller_ask, conversation, 0,
                                               PlannerModel::gemini2flash);
        },
        "main thread");
}

} // namespace
} // namespace kv::app
