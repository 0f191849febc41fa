// The computer-use agent's run over fake services: each ending's chat text, reports and result, the
// recorded steps and what each request carries.

#include "app/agents/system2/AnthropicAgent.h"

#include "agent/Server/AnthropicConversation.h"
#include "app/agents/system2/testing/RecordingComputer.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv::app {
namespace {

using agent::OutcomeType;
using nlohmann::json;
using AnthropicReply = std::expected<json, AnthropicRequestError>;

// Has the object input and string id that handleReply() asks for; a call lacking either would be
// skipped without an answer.
json toolUse(const std::string& id, json input) {
    return {{"type", "tool_use"}, {"id", id}, {"name", "computer"}, {"input", std::move(input)}};
}
json textBlock(const std::string& text) {
    return {{"type", "text"}, {"text", text}};
}
json contentReply(json blocks) {
    return {{"content", std::move(blocks)}};
}
// A lone tool call without text, so these steps leave the chat empty.
json screenshotReply(const std::string& id) {
    return contentReply(json::array({toolUse(id, {{"action", "screenshot"}})}));
}
// The text comes first, so the chat receives "moving" before the pointer moves, and the call sits
// at index 1, where handleReply() looks for empty strings.
json moveReply(const std::string& id) {
    return contentReply(
        json::array({textBlock("moving"), toolUse(id, {{"action", "mouse_move"}, {"coordinate", {5, 5}}})}));
}

// Plays the tab, the back end and the chat for one agent and records what reaches them. The
// lambdas capture this, so a harness must stay where it was built. The agent is declared last and
// therefore destroyed first, while the report tasks and the session it refers to still exist.
struct AnthropicHarness {
    std::deque<AnthropicReply> replies;
    std::vector<json> sent;
    std::vector<std::string> chat, monologue;
    std::vector<std::pair<std::string, json>> reports;
    std::vector<std::string> doneItems;
    bool tabSelected = true;
    int frontChecksUntilSwitch = -1; // the front check fails from that call on
    int frontChecks = 0;
    bool lastIsUsersCancel = false;
    // Runs after the request is stored in sent and before the token is looked at, so a cancel made
    // here makes that same request come back as cancelled.
    std::function<void()> onSend;
    platform::CancellationSource session;
    std::shared_ptr<testing::RecordingComputer> computer;
    platform::BackgroundTasks reportTasks;
    std::unique_ptr<AnthropicAgent> agent;

    // Replies are handed out in the given order, one for each request that is not cancelled.
    // Without a computer of the test's own, a plain recording one is used.
    explicit AnthropicHarness(std::vector<AnthropicReply> scripted,
                              std::shared_ptr<testing::RecordingComputer> computerToUse = nullptr)
        : replies(scripted.begin(), scripted.end()),
          computer(computerToUse ? computerToUse : std::make_shared<testing::RecordingComputer>()) {
        AnthropicAgentParts parts;
        parts.computer = computer;
        parts.token = session.token();
        parts.reports = &reportTasks;
        auto& services = parts.services;
        services.tabIsSelected = [this] { return tabSelected; };
        services.browserIsFront = [this] {
            // With 2, the first check compares 1 < 2 and passes, and the second compares 2 < 2 and
            // fails, so the switch shows in step 2. A negative value passes without counting.
            return frontChecksUntilSwitch < 0 || ++frontChecks < frontChecksUntilSwitch;
        };
        services.tabPage = [] {
            return std::make_pair(std::optional<std::string>("http://127.0.0.1/go.html"), std::string("Go"));
        };
        services.userId = [] { return std::string("user-7"); };
        services.send = [this](const json& conversation, const std::string& sessionId,
                               const platform::CancellationToken& token) -> AnthropicReply {
            EXPECT_EQ(sessionId, "session-1");
            // The agent passes its full conversation; thinning it here lets the tests look at what
            // a request would carry.
            sent.push_back(agent::thinnedForRequest(conversation));
            if (onSend)
                onSend();
            if (token.isCancelled())
                return std::unexpected(
                    AnthropicRequestError{AnthropicRequestError::Kind::cancelled, "cancelled"});
            // Running out of replies is a transport failure, so a request too many shows up as a
            // failed run and not as a read from an empty queue.
            if (replies.empty())
                return std::unexpected(
                    AnthropicRequestError{AnthropicRequestError::Kind::transport, "no reply"});
            AnthropicReply reply = replies.front();
            replies.pop_front();
            return reply;
        };
        services.postReport = [this](std::string_view path, const nlohmann::ordered_json& body) {
            // Going through text turns the ordered body into plain json, so the tests can compare
            // it without regard to the order of its keys.
            reports.emplace_back(std::string(path), json::parse(body.dump()));
        };
        auto& chatParts = parts.chat;
        chatParts.postMessage = [this](const std::string& text) { chat.push_back(text); };
        chatParts.addMonologueMessage = [this](const std::string& text) { monologue.push_back(text); };
        chatParts.lastItemIsUsersCancel = [this] { return lastIsUsersCancel; };
        chatParts.postDoneItem = [this](const std::string& message, const std::string&,
                                        const std::string& sessionId) {
            EXPECT_EQ(sessionId, "session-1");
            doneItems.push_back(message);
        };
        chatParts.sessionId = [] { return std::string("session-1"); };
        agent = std::make_unique<AnthropicAgent>(std::move(parts));
    }

    // The reports and "Done!" come from a background task, so they have to be drained before an
    // expectation reads reports or doneItems. The arguments hold no actualQuery, which makes the
    // report fall back to the query itself.
    agent::OutcomePtr run() {
        auto outcome = agent->run("press Go", {}, json{{"returnType", "undefined"}, {"plannerCode", ""}});
        reportTasks.drainForTests();
        return outcome;
    }
};

// Runs one scripted ending per row, each on a harness of its own, and compares the chat, the
// monologue, the reports and the result.
TEST(AnthropicAgent, Endings) {
    const AnthropicReply failed =
        std::unexpected(AnthropicRequestError{AnthropicRequestError::Kind::transport, "down"});
    struct Case {
        const char* name;
        // The step limit row has 14 replies, as many as maxSteps. A fifteenth request would find
        // none left and turn the expected timeout into a failure.
        std::vector<AnthropicReply> replies;
        // Called once the harness exists and before the run; null where the replies alone lead to
        // the ending.
        std::function<void(AnthropicHarness&)> arrange;
        std::vector<std::string> chat;
        std::vector<std::string> monologue;
        // An empty string differs from none: the step limit reports "", while the cancel flag and
        // a plain request failure report nothing.
        std::optional<std::string> reported; // none: no report
        OutcomeType result;
    };
    // The safety row expects the refusal message alone, because that check comes before text
    // blocks are posted. The last two rows hold errors that do not end the run: an empty string,
    // and an object without a message.
    const Case cases[] = {
        {"tab switched",
         {},
         [](AnthropicHarness& h) { h.tabSelected = false; },
         {},
         {"You've switched to a different tab, cancelling"},
         "new tab cancel",
         OutcomeType::failure},
        {"application switched in step 2",
         {screenshotReply("t1")},
         [](AnthropicHarness& h) { h.frontChecksUntilSwitch = 2; },
         {},
         {"You\u2019ve switched from browser to a different application. Disabling System 2 agent to ensure "
          "safety."},
         "outside browser",
         OutcomeType::failure},
        {"error text",
         {json{{"error", "overloaded"}}},
         nullptr,
         {"overloaded"},
         {},
         "fail",
         OutcomeType::failure},
        {"safety sentence inside a text block",
         {contentReply(
             json::array({textBlock("Sorry. This action is restricted for safety reasons at this time.")}))},
         nullptr,
         {"Anthropic rejected the request with safety reasons"},
         {},
         "anthropic safety",
         OutcomeType::failure},
        {"error object",
         {json{{"error", {{"message", "bad request"}}}}},
         nullptr,
         {"Agent abort with error: bad request"},
         {},
         "fail",
         OutcomeType::failure},
        {"cancel flag",
         {screenshotReply("t1")},
         [](AnthropicHarness& h) { h.agent->requestCancel(); },
         {"cancel signal from user received, stop action"},
         {},
         std::nullopt,
         OutcomeType::canceled},
        {"natural stop",
         {contentReply(json::array({textBlock("All done")}))},
         nullptr,
         {"All done"},
         {},
         "natural stop",
         OutcomeType::success},
        {"step limit",
         std::vector<AnthropicReply>(14, AnthropicReply(screenshotReply("t"))),
         nullptr,
         {},
         {},
         "",
         OutcomeType::timeout},
        {"request failed after the user's Cancel",
         {failed},
         [](AnthropicHarness& h) { h.lastIsUsersCancel = true; },
         {"Stopped per user requested."},
         {},
         "user cancel",
         OutcomeType::canceled},
        {"request failed",
         {failed},
         nullptr,
         {"Anthropic agent encountered some issues and stops."},
         {},
         std::nullopt,
         OutcomeType::failure},
        {"empty error string goes on",
         {json{{"error", ""}, {"content", json::array({textBlock("ok")})}}},
         nullptr,
         {"ok"},
         {},
         "natural stop",
         OutcomeType::success},
        {"error object without message goes on",
         {json{{"error", {{"code", 3}}}, {"content", json::array({textBlock("ok")})}}},
         nullptr,
         {"ok"},
         {},
         "natural stop",
         OutcomeType::success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnthropicHarness h(c.replies);
        if (c.arrange)
            c.arrange(h);
        const auto outcome = h.run();
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_TRUE(outcome->messages().empty());
        EXPECT_FALSE(h.agent->isRunning());
        EXPECT_EQ(h.chat, c.chat);
        EXPECT_EQ(h.monologue, c.monologue);
        // An ending without a report must not post "Done!" either, and there is nothing further to
        // compare.
        if (!c.reported) {
            EXPECT_TRUE(h.reports.empty());
            EXPECT_TRUE(h.doneItems.empty());
            continue;
        }
        // An assertion, because the lines below index both reports. Their order matters too:
        // run_complete comes before system2_event.
        ASSERT_EQ(h.reports.size(), 2u);
        EXPECT_EQ(h.reports[0].first, "run_complete");
        EXPECT_EQ(h.reports[0].second["doc_id"], "session-1");
        EXPECT_EQ(h.reports[0].second["run_status"], "system2_Anthropic: " + *c.reported);
        EXPECT_EQ(h.reports[0].second["end_state"]["state"], "system2_Anthropic");
        EXPECT_EQ(h.reports[1].first, "system2_event");
        EXPECT_EQ(h.reports[1].second["session_id"], "session-1");
        EXPECT_EQ(h.reports[1].second["user_id"], "user-7");
        // The query given to run(), since no actualQuery was passed.
        EXPECT_EQ(h.reports[1].second["system2_data"]["query"], "press Go");
        EXPECT_EQ(h.reports[1].second["system2_data"]["outcome"], *c.reported);
        EXPECT_EQ(h.doneItems, std::vector<std::string>{"Done!"});
    }
}

// Five replies make five requests: two screenshots, a move, a click, and a closing text that ends
// the run as a natural stop.
TEST(AnthropicAgent, RequestsCarryOneScreenshotAndAnsweredCalls) {
    AnthropicHarness h(
        {screenshotReply("t1"), screenshotReply("t2"), moveReply("t3"),
         contentReply(json::array({textBlock("clicking"), toolUse("t4", {{"action", "left_click"}})})),
         contentReply(json::array({textBlock("done")}))});
    const auto outcome = h.run();
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    ASSERT_EQ(h.sent.size(), 5u);
    // The first request holds just the query as a plain string, with no tree or address added to
    // the conversation.
    EXPECT_EQ(h.sent[0], json::array({{{"role", "user"}, {"content", "press Go"}}}));
    // Every handled reply adds an assistant and a user message, so the conversation grows from 1
    // to 3, 5, 7 and 9 messages. By the third request two screenshots have been answered, yet at
    // most one image may be left, and the roles must still alternate.
    for (const auto& request : h.sent) {
        int images = 0;
        for (const auto& message : request)
            images += agent::containsToolResultImage(message) ? 1 : 0;
        EXPECT_LE(images, 1);
        for (size_t i = 0; i < request.size(); ++i)
            EXPECT_EQ(request[i]["role"], i % 2 == 0 ? "user" : "assistant");
    }
    // Both screenshots were filed; the move and the click made one step, then the natural stop.
    EXPECT_EQ(h.agent->toolState().states.size(), 2u);
    // Only the click raised the action counter. Had the move done so, there would be a step
    // explained by "moving"; instead its text was replaced by "clicking" before the step was
    // recorded.
    const auto trajectory = h.agent->trajectory();
    ASSERT_EQ(trajectory.size(), 2u);
    // No code line had been gathered when the click was recorded, unlike for typed text, which
    // leaves one.
    EXPECT_EQ(trajectory[0].action, "");
    EXPECT_EQ(trajectory[0].outcome, "success");
    EXPECT_EQ(trajectory[0].explanation, "explanation: \"clicking\"");
    EXPECT_EQ(trajectory[0].state.browserURL, "http://127.0.0.1/go.html");
    EXPECT_EQ(trajectory[1].action, "stop()");
    EXPECT_EQ(trajectory[1].outcome, "natural stop");
    EXPECT_EQ(h.computer->calls, (std::vector<std::string>{"image", "image", "move", "click"}));
    ASSERT_EQ(h.reports.size(), 2u);
    EXPECT_EQ(h.reports[1].second["system2_data"]["states"].size(), 2u);
    // Four tool calls ran, but the history holds a single entry.
    EXPECT_EQ(h.reports[0].second["end_state"]["actionHistory"].size(), 1u);
}

// The empty text makes handleReply() drop the first reply before it appends or runs a thing. The
// second request therefore equals the first, and the computer is not touched.
TEST(AnthropicAgent, IllegalReplyUsesAStepAndChangesNothing) {
    AnthropicHarness h(
        {contentReply(json::array({textBlock("typing"), toolUse("t1", {{"action", "type"}, {"text", ""}})})),
         contentReply(json::array({textBlock("done")}))});
    EXPECT_EQ(h.run()->result(), OutcomeType::success);
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[0], h.sent[1]);
    EXPECT_TRUE(h.computer->calls.empty());
}

// The quote inside the typed text must be escaped in the recorded action, so a"b appears as
// "a\"b". The second trajectory entry is the natural stop.
TEST(AnthropicAgent, TypingRecordsItsLine) {
    AnthropicHarness h({contentReply(json::array(
                            {textBlock("typing"), toolUse("t1", {{"action", "type"}, {"text", "a\"b"}})})),
                        contentReply(json::array({textBlock("done")}))});
    h.run();
    const auto trajectory = h.agent->trajectory();
    ASSERT_EQ(trajectory.size(), 2u);
    EXPECT_EQ(trajectory[0].action, R"x(type(text: "a\"b"))x");
    EXPECT_EQ(trajectory[0].explanation, "explanation: \"typing\"");
}

// The first reply moves the pointer. The second request is cancelled while under way, so its move
// is not carried out and the run ends through requestFailure().
TEST(AnthropicAgent, StopDuringARequestEndsWithoutInput) {
    AnthropicHarness h({moveReply("t1"), moveReply("t2")});
    h.onSend = [&] {
        // The request is stored before this hook runs, so a size of 2 means that the second
        // request is the one in progress.
        if (h.sent.size() == 2)
            h.session.cancel();
    };
    const auto outcome = h.run();
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(h.computer->calls, std::vector<std::string>{"move"});
    EXPECT_EQ(h.chat.back(), "Stopped per user requested.");
}

// The computer's first move cancels the session, as a Stop pressed at that moment would.
struct CancellingComputer : testing::RecordingComputer {
    // Has to be set before the run, because moveMouse() uses it without a check.
    platform::CancellationSource* session = nullptr;
    std::string moveMouse(platform::Point point) override {
        // Cancelling comes before the base call, so this first move is still recorded, while the
        // calls after it in the same reply meet a cancelled token.
        session->cancel();
        return RecordingComputer::moveMouse(point);
    }
};

// One reply carries three calls, and the Stop falls into the first. The click and the typing must
// not reach the computer, and handleReply() must end the run before the next request, so the reply
// t4 stays unused.
TEST(AnthropicAgent, StopBetweenToolCallsActsNoMore) {
    auto computer = std::make_shared<CancellingComputer>();
    AnthropicHarness h(
        {contentReply(json::array({toolUse("t1", {{"action", "mouse_move"}, {"coordinate", {5, 5}}}),
                                   toolUse("t2", {{"action", "left_click"}}),
                                   toolUse("t3", {{"action", "type"}, {"text", "x"}})})),
         moveReply("t4")},
        computer);
    // The session belongs to the harness, which needs the computer to be built, so the two can be
    // joined only now.
    computer->session = &h.session;
    const auto outcome = h.run();
    EXPECT_EQ(outcome->result(), OutcomeType::canceled);
    EXPECT_EQ(h.computer->calls, std::vector<std::string>{"move"});
    // A second request would mean that the run went on after the Stop.
    EXPECT_EQ(h.sent.size(), 1u);
}

} // namespace
} // namespace kv::app
