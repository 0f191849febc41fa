// The verifier: the body it sends, which screenshots go with it, and how the reply becomes a verdict,
// through the real back-end client on the loopback stub.
#include "app/agents/verifier/Critic.h"

#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/Base64.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

using namespace testing;
using nlohmann::json;

// Gives fixed answers, so the expected body can be written down in advance. Tests replace the
// images or the tree before verify runs. Each capture request is recorded with its cursor choice,
// even when current is empty and nothing can be returned.
class FakeEvidence final : public CriticEvidence {
public:
    std::optional<platform::Image> previous;
    std::optional<platform::Image> current = platform::Image(40, 30, platform::Rgba{0, 128, 0, 255});
    std::vector<WithCursor> captures;

    std::string tree = "[1] button Go";
    TreeReading readTree() override { return {tree, "<button>Go</button>"}; }
    std::optional<platform::Image> previousStateImage() override { return previous; }
    std::optional<platform::Image> captureCurrentState(WithCursor withCursor) override {
        captures.push_back(withCursor);
        return current;
    }
    std::string pageURL() override { return "http://127.0.0.1/pages/go.html"; }
};

// One test compares this list with the body's keys after sorting both, the other looks each key
// up, so the order here carries no meaning. A key added to the body has to be added here too, or
// the exact comparison fails.
const std::vector<std::string> fifteenKeys = {
    "model",        "action_history", "atree",          "url",          "return_value", "focused_element_XML",
    "image_base64", "query",          "return_type",    "planner_code", "purpose",      "agent_chat_messages",
    "monologue",    "goal",           "thinking_budget"};

// Puts text where a Gemini reply carries it, in candidates, content, parts, so the real client has
// to unwrap it before the verdict is parsed.
std::string geminiReply(const std::string& text) {
    return json{
        {"candidates",
         {{{"content", {{"parts", {{{"text", text}}}}, {"role", "model"}}}, {"finishReason", "STOP"}}}},
        {"usageMetadata", {{"promptTokenCount", 3}, {"candidatesTokenCount", 4}, {"totalTokenCount", 7}}},
        {"modelVersion", "gemini-2.0-flash"}}
        .dump();
}

// A complete request to start from. returnValue and cancellation keep their defaults, and a test
// changes just the one field it is about.
VerificationRequest systemOneRequest() {
    VerificationRequest request;
    request.verificationType = VerificationType::verify_system1_task;
    request.query = "Click Go and tell me the number";
    request.returnType = "number";
    request.monologue = "clicking";
    request.plannerCode = "click(\"Go\")";
    request.actionHistory = "click(\"Go\")";
    request.agentChatMessages = "user: Click Go";
    return request;
}

// The body a verify call hands to the subtask planner, and the path and agent type.
struct Sent {
    json body;
    std::string path;
    std::optional<AgentType> agentType;
};

// Records the last body and answers with reply. The functions from services() capture this, so a
// FakeBackend has to outlive the Critic that uses them; the tests declare it first, and locals are
// destroyed in reverse order.
struct FakeBackend {
    Sent sent;
    // A verdict with each tag on its own line, the form that gets parsed; without it, verify would
    // return an error and the tests would stop at their first assertion.
    ServerResult<std::string> reply =
        "<conclusion>\nsuccess\n</conclusion>\n<explanation>\nok\n</explanation>";
    std::map<std::string, std::optional<bool>> bools;
    std::map<std::string, std::optional<std::int64_t>> ints;

    CriticServices services() {
        CriticServices s;
        s.callSubtaskPlanner = [this](nlohmann::ordered_json body, std::string_view path, AgentType type,
                                      const platform::CancellationToken&) {
            // Parsing the dump into plain json gives an object whose equality doesn't depend on
            // the order in which members were added.
            sent = {json::parse(body.dump()), std::string(path), type};
            return reply;
        };
        // operator[] adds an empty optional for a key no test has set, so an unknown setting reads
        // as one without a value.
        s.adminBool = [this](std::string_view key) { return bools[std::string(key)]; };
        s.adminInt = [this](std::string_view key) { return ints[std::string(key)]; };
        return s;
    }
};

// The first type's body, without purpose and image, becomes the reference that the other two have
// to equal, so a field that began to depend on the type would fail here.
TEST(Critic, SameFifteenKeysForEveryTypeOnlyPurposeDiffers) {
    const VerificationType types[] = {VerificationType::verify_subtask, VerificationType::verify_task,
                                      VerificationType::verify_system1_task};
    std::optional<json> first;
    for (auto type : types) {
        FakeBackend backend;
        auto evidence = std::make_shared<FakeEvidence>();
        Critic critic(ControlMode::background, PlannerModel::gemini2flash, evidence, backend.services());
        auto request = systemOneRequest();
        request.verificationType = type;
        ASSERT_TRUE(critic.verify(request).has_value());
        // The stored order is the wire order.
        auto ordered = nlohmann::ordered_json::parse(backend.sent.body.dump());
        std::vector<std::string> keys;
        for (const auto& [key, value] : ordered.items())
            keys.push_back(key);
        std::sort(keys.begin(), keys.end());
        auto expectedKeys = fifteenKeys;
        std::sort(expectedKeys.begin(), expectedKeys.end());
        EXPECT_EQ(keys, expectedKeys) << toString(type);
        EXPECT_EQ(backend.sent.body["purpose"], std::string(toString(type)));
        EXPECT_EQ(backend.sent.path, "v1/subtask_planner");
        EXPECT_EQ(backend.sent.agentType, AgentType::S1Verifier);
        EXPECT_EQ(backend.sent.body["model"], "gemini-2.0-flash");
        EXPECT_EQ(backend.sent.body["atree"], "[1] button Go");
        EXPECT_EQ(backend.sent.body["focused_element_XML"], "<button>Go</button>");
        EXPECT_EQ(backend.sent.body["url"], "http://127.0.0.1/pages/go.html");
        EXPECT_EQ(backend.sent.body["goal"], "orvane_task_verification");
        json rest = backend.sent.body;
        rest.erase("purpose");
        rest.erase("image_base64"); // the capture is fresh each time
        if (!first)
            first = rest;
        else
            EXPECT_EQ(rest, *first) << toString(type);
    }
}

// Crosses the vision setting with what the evidence can deliver. In the row "failed capture:
// previous only" the setting is on, so one capture is tried and fails, the previous image goes
// alone, and the row expects 1 image, 1 capture and an error line.
TEST(Critic, ScreenshotsFollowTheSettingAndWhatTheTabHas) {
    struct Case {
        const char* name;
        std::optional<bool> vision;
        bool previousStep;
        bool captureWorks;
        ControlMode mode;
        std::size_t images;
        // Counts attempts, not pictures: the fake records a request before it answers, so a
        // capture that fails still counts as 1, and 0 shows that none was asked for.
        std::size_t captures;
        const char* errorLine; // "" for none
    };
    const Case cases[] = {
        {"vision off: no image, no capture", false, true, true, ControlMode::background, 0, 0, ""},
        {"setting without value counts as on", std::nullopt, true, true, ControlMode::background, 2, 1, ""},
        {"no trajectory step: current only", true, false, true, ControlMode::background, 1, 1, ""},
        {"failed capture: previous only", true, true, false, ControlMode::background, 1, 1,
         "Could not get a screenshot."},
        {"nothing at all", true, false, false, ControlMode::foreground, 0, 1, "Could not get a screenshot."},
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        backend.bools["adminVisionEnabled"] = c.vision;
        auto evidence = std::make_shared<FakeEvidence>();
        if (c.previousStep)
            evidence->previous = platform::Image(20, 10, platform::Rgba{200, 0, 0, 255});
        if (!c.captureWorks)
            evidence->current.reset();
        Critic critic(c.mode, PlannerModel::gemini2flash, evidence, backend.services());
        ScopedLoggerCapture capture;
        ASSERT_TRUE(critic.verify(systemOneRequest()).has_value()) << c.name;
        const auto& images = backend.sent.body["image_base64"];
        ASSERT_TRUE(images.is_array()) << c.name;
        EXPECT_EQ(images.size(), c.images) << c.name;
        EXPECT_EQ(evidence->captures.size(), c.captures) << c.name;
        for (const auto& image : images) {
            // Base-64 JPEG text.
            const auto bytes = platform::base64Decode(image.get<std::string>());
            ASSERT_TRUE(bytes && bytes->size() > 3) << c.name;
            // FF D8 is the start-of-image marker that opens a JPEG.
            EXPECT_EQ((*bytes)[0], 0xFF) << c.name;
            EXPECT_EQ((*bytes)[1], 0xD8) << c.name;
        }
        const auto errors = capture.texts(LogLevel::error);
        if (*c.errorLine) {
            EXPECT_NE(std::find(errors.begin(), errors.end(), c.errorLine), errors.end()) << c.name;
        }
    }
}

// The vision setting has no value here and so counts as on, which is why a capture happens without
// any setup.
TEST(Critic, ThePointerIsDrawnOnlyInForegroundMode) {
    for (auto mode : {ControlMode::foreground, ControlMode::background}) {
        FakeBackend backend;
        auto evidence = std::make_shared<FakeEvidence>();
        Critic critic(mode, PlannerModel::gemini2flash, evidence, backend.services());
        ASSERT_TRUE(critic.verify(systemOneRequest()).has_value());
        ASSERT_EQ(evidence->captures.size(), 1u);
        EXPECT_EQ(evidence->captures[0], mode == ControlMode::foreground ? WithCursor::yes : WithCursor::no);
    }
}

// A missing budget becomes -1, but 0 is a real setting and goes as 0, so the code has to test for
// presence, not for a nonzero number.
TEST(Critic, ReturnValueAndThinkingBudgetAsSent) {
    using platform::ScriptObject;
    using platform::ScriptValue;
    struct Case {
        const char* name;
        VerifierReturnValue value;
        std::optional<std::int64_t> budget;
        json expectedValue;
        json expectedBudget;
    };
    // Script numbers reach the converter as doubles, yet 42 is expected as an integer while 1.5
    // keeps its fraction. An undefined value arrives as the text "undefined" and no value at all
    // as empty text, so the receiver can tell the two apart.
    const Case cases[] = {
        {"absent value, unset budget", std::monostate{}, std::nullopt, "", -1},
        {"script object stays an object",
         ScriptValue(ScriptObject{{"n", ScriptValue(42)}, {"ok", ScriptValue(true)}}), 2048,
         json{{"n", 42}, {"ok", true}}, 2048},
        {"script array", ScriptValue(platform::ScriptArray{ScriptValue("a"), ScriptValue(1.5)}), 0,
         json::array({"a", 1.5}), 0},
        {"integral number without fraction", ScriptValue(42), std::nullopt, 42, -1},
        {"undefined script value", ScriptValue(), std::nullopt, "undefined", -1},
        {"NaN at top level", ScriptValue(std::nan("")), std::nullopt, "NaN", -1},
        {"text description", std::string("Optional(3)"), std::nullopt, "Optional(3)", -1},
    };
    for (const auto& c : cases) {
        FakeBackend backend;
        backend.ints["adminThinkingBudget"] = c.budget;
        Critic critic(ControlMode::background, PlannerModel::gemini2flash, std::make_shared<FakeEvidence>(),
                      backend.services());
        auto request = systemOneRequest();
        request.returnValue = c.value;
        ASSERT_TRUE(critic.verify(request).has_value()) << c.name;
        EXPECT_EQ(backend.sent.body["return_value"], c.expectedValue) << c.name;
        EXPECT_EQ(backend.sent.body["thinking_budget"], c.expectedBudget) << c.name;
        // nlohmann compares 2048 and 2048.0 as equal, so the integer kind needs a check of its
        // own.
        EXPECT_TRUE(backend.sent.body["thinking_budget"].is_number_integer()) << c.name;
    }
}

// A null evidence pointer is valid input: the request still goes and yields a verdict, with empty
// text and an empty array instead of dropped keys.
TEST(Critic, NoTabSendsEmptyEvidence) {
    FakeBackend backend;
    Critic critic(ControlMode::background, PlannerModel::gemini2flash, nullptr, backend.services());
    ASSERT_TRUE(critic.verify(systemOneRequest()).has_value());
    EXPECT_EQ(backend.sent.body["atree"], "");
    EXPECT_EQ(backend.sent.body["url"], "");
    EXPECT_EQ(backend.sent.body["image_base64"], json::array());
}

// The reply through the real client: a Gemini-shaped reply for the system-1 model.
struct CriticOnStub : ::testing::Test {
    test::StubServer stub;
    FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    void SetUp() override {
        account.signIn("user-7", "dev@example.test");
        server = std::make_unique<KevoltaServer>(account.context(stubConfiguration(stub)));
    }
    CriticServices services() {
        CriticServices s;
        s.callSubtaskPlanner = [this](nlohmann::ordered_json body, std::string_view path, AgentType type,
                                      const platform::CancellationToken& cancellation) {
            // Passing the token on is what lets a cancelled run abort the HTTP request;
            // TheRunsTokenEndsTheVerification depends on it.
            return server->callSubtaskPlanner(std::move(body), path, type, cancellation);
        };
        // Answers false to every boolean setting, so vision is off and these tests send no images.
        s.adminBool = [](std::string_view) { return std::optional<bool>(false); };
        s.adminInt = [](std::string_view) { return std::optional<std::int64_t>(); };
        return s;
    }
};

// Each row scripts one HTTP reply and names the complete result, value or error. The conclusion
// and explanation are found when their tags stand on separate lines, with other prose allowed
// around them; a reply without the explanation gives noResponse, and a 429 comes through as
// tokenLimit.
TEST_F(CriticOnStub, RepliesBecomeVerdictsOrErrors) {
    struct Case {
        const char* name;
        json reply;
        ServerResult<VerificationResult> expected;
        const char* warnPrefix;
    };
    const Case cases[] = {
        {"failure with one sentence",
         {{"body",
           geminiReply("<conclusion>\nfailure\n</conclusion>\n<explanation>\nThe number is not shown.\n"
                       "</explanation>")}},
         VerificationResult{"failure", "The number is not shown."},
         ""},
        {"success with prose around",
         {{"body", geminiReply("Looking at it.\n<conclusion>\nsuccess\n</conclusion>\nThen:\n<explanation>\n"
                               "Done: 42 is shown.\n</explanation>\n")}},
         VerificationResult{"success", "Done: 42 is shown."},
         ""},
        {"no explanation block is an error, not an acceptance",
         {{"body", geminiReply("<conclusion>\nsuccess\n</conclusion>")}},
         std::unexpected(LLMError::noResponse()),
         "Unable to get conclusion or explanation from verifier output: <conclusion>"},
        {"one-line blocks are not found",
         {{"body", geminiReply("<conclusion>success</conclusion><explanation>x</explanation>")}},
         std::unexpected(LLMError::noResponse()),
         "Unable to get conclusion or explanation"},
        {"back-end error is returned",
         {{"status", 429}, {"json", {{"error", "slow"}}}},
         std::unexpected(LLMError::tokenLimit()),
         "Verifier server error: tokenLimit"},
    };
    for (const auto& c : cases) {
        stub.setScenario({{"routes", {route("POST", "/v1/subtask_planner", {c.reply})}}});
        stub.reset();
        Critic critic(ControlMode::background, PlannerModel::gemini2flash, std::make_shared<FakeEvidence>(),
                      services());
        ScopedLoggerCapture capture;
        EXPECT_EQ(offMain([&] { return critic.verify(systemOneRequest()); }), c.expected) << c.name;
        if (*c.warnPrefix) {
            const auto warnings = capture.texts(LogLevel::warning);
            EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [&](const std::string& w) {
                return w.starts_with(c.warnPrefix);
            })) << c.name;
        }
        const auto requests = stub.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const auto& body = requests[0]["json"];
        // Presence is checked here instead of an exact list, because the body on the wire also
        // carries agentType, which is not one of the fifteen.
        for (const auto& key : fifteenKeys)
            EXPECT_TRUE(body.contains(key)) << c.name << ": " << key;
        EXPECT_EQ(body["agentType"], "S1_verifier") << c.name;
    }
}

} // namespace
} // namespace kv::app

namespace kv::app {
namespace {

// Invalid bytes can come from page text and from text cut in the middle of a character. nlohmann's
// dump throws on invalid UTF-8 by default, so the text has to be repaired before the body is
// written out.
TEST_F(CriticOnStub, TextThatIsNotUtf8IsRepairedAndTheBodyStillGoes) {
    stub.setScenario(
        {{"routes",
          {route("POST", "/v1/subtask_planner",
                 {{{"body", geminiReply("<conclusion>\nsuccess\n</conclusion>\n<explanation>\nok\n"
                                        "</explanation>")}}})}}});
    auto evidence = std::make_shared<FakeEvidence>();
    // FF can't occur in UTF-8; it is expected to come out as one U+FFFD, encoded EF BF BD, with
    // the letters around it kept.
    evidence->tree = "[1] button G\xFFo";
    Critic critic(ControlMode::background, PlannerModel::gemini2flash, evidence, services());
    auto request = systemOneRequest();
    // E2 82 are the first two bytes of a three-byte character such as the euro sign, E2 82 AC. The
    // cut pair becomes one replacement character, not two.
    request.monologue = "half a character \xE2\x82";
    EXPECT_TRUE(offMain([&] { return critic.verify(request); }).has_value());
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["atree"], "[1] button G\xEF\xBF\xBDo");
    EXPECT_EQ(requests[0]["json"]["monologue"], "half a character \xEF\xBF\xBD");
}

// A stopped run does not wait for the verdict: its token ends the verification before the request
// goes, and aborts a request whose reply is being held back. Had the token been ignored, the held
// reply (a success) would arrive in the end and be the result.
TEST_F(CriticOnStub, TheRunsTokenEndsTheVerification) {
    enum class Stop { beforeTheCall, whileTheReplyIsHeld };
    struct Case {
        const char* name;
        Stop stop;
        std::size_t requestsSent;
    };
    const Case cases[] = {{"cancelled before the call", Stop::beforeTheCall, 0},
                          {"cancelled while the reply is held", Stop::whileTheReplyIsHeld, 1}};
    for (const auto& c : cases) {
        // The delay of 60 seconds is far longer than the polling loop below can last, so the
        // success can't arrive before the cancel and be taken for the verdict.
        stub.setScenario(
            {{"routes",
              {route("POST", "/v1/subtask_planner",
                     {{{"delay_ms", 60000},
                       {"body", geminiReply("<conclusion>\nsuccess\n</conclusion>\n<explanation>\nok\n"
                                            "</explanation>")}}})}}});
        stub.reset();
        Critic critic(ControlMode::background, PlannerModel::gemini2flash, std::make_shared<FakeEvidence>(),
                      services());
        platform::CancellationSource run;
        auto request = systemOneRequest();
        request.cancellation = run.token();
        if (c.stop == Stop::beforeTheCall)
            run.cancel();
        // verify blocks until it has a result, so it runs on another thread and leaves this one
        // free to cancel. The lambda borrows critic and request by reference; verdict.get() waits
        // for it before they go out of scope.
        auto verdict = std::async(std::launch::async, [&] { return critic.verify(request); });
        if (c.stop == Stop::whileTheReplyIsHeld) {
            // Waiting until the stub has seen the request puts the cancel in the middle of the
            // exchange; cancelling sooner could turn this row into the first one. The loop gives
            // up after 2000 rounds of 5 ms, about 10 seconds.
            for (int i = 0; i < 2000 && stub.requests().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            run.cancel();
        }
        // Both rows give the same error, so the request count is what tells them apart: 0 when the
        // run was cancelled up front, 1 when it was cancelled in flight.
        EXPECT_EQ(verdict.get(),
                  ServerResult<VerificationResult>(std::unexpected(LLMError::unknownError("cancelled"))))
            << c.name;
        EXPECT_EQ(stub.requests().size(), c.requestsSent) << c.name;
    }
}

} // namespace
} // namespace kv::app
