/*
 * Exercises the conversation at three levels. Message building is checked by comparing whole
 * message lists, getResponse and callLLMSafe run against scripted chat functions that record or
 * count requests, and the last test sends a real request to a local stub server. Pauses go to a
 * fake clock, which records them for the retry test and lets another test cancel the run in the
 * middle of one. Log lines are compared through a scoped capture.
 */
#include "agent/Experimental/LMMAgent.h"

#include "agent/ActionSpace/Agent.h"
#include "agent/Core/OutcomeV2.h"
#include "llm/Log.h"
#include "llm/ModelFactory.h"
#include "llm/testing/StubConfig.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

namespace kv::agent {
namespace {

using llm::openai::ChatMessage;
using llm::openai::ContentPart;
using ChatRole = llm::openai::Role;
using Messages = LMMAgent::Messages;

// A conversation answered by nobody (for the message-building tests).
LMMAgent conversation(Messages start = {}) {
    LMMAgent agent(LMMAgent::ChatFunction([](const Messages&) { return llm::LLMResult<std::string>("ok"); }));
    // An empty start keeps the default system message. A test that needs a list without messages
    // must assign agent.messages itself.
    if (!start.empty())
        agent.messages = std::move(start);
    return agent;
}

// The expected form of a user message with an image: the text part comes first, since the
// comparison covers the order of the parts.
ChatMessage withImage(const std::string& text, const std::string& url, const std::string& detail) {
    ContentPart image = ContentPart::makeImage(url);
    image.detail = detail;
    return ChatMessage::user({ContentPart::makeText(text), image});
}

TEST(LMMAgentTest, StartsWithOneSystemMessageThatSetSystemPromptReplaces) {
    LMMAgent agent = conversation();
    EXPECT_EQ(agent.messages, Messages{ChatMessage::system("You are a helpful assistant.")});
    // The first message is now a user one, which shows that setSystemPrompt replaces by position
    // and not by role; the reply after it must survive.
    agent.messages = {ChatMessage::user("first"), ChatMessage::assistant("reply")};
    agent.setSystemPrompt("Plan the task.");
    EXPECT_EQ(agent.messages,
              (Messages{ChatMessage::system("Plan the task."), ChatMessage::assistant("reply")}));
    EXPECT_EQ(agent.system_prompt, "Plan the task.");
    // With no message left to replace, the prompt has to start the list anew.
    agent.messages.clear();
    agent.setSystemPrompt("Again.");
    EXPECT_EQ(agent.messages, Messages{ChatMessage::system("Again.")});
}

TEST(LMMAgentTest, AddMessageInfersTheRoleFromTheLastMessage) {
    const ChatMessage system = ChatMessage::system("s"), user = ChatMessage::user("u"),
                      assistant = ChatMessage::assistant("a"), tool = ChatMessage::tool("t", "call-1");
    // Only the opening characters select the media type; the whole text must reappear unchanged in
    // the data URL.
    const std::string png = "iVBORw0KGgoAAAANSUhEUg", jpeg = "/9j/4AAQSkZJRg";
    // One row per rule of role and content. For example, {user} with no role resolves to
    // assistant, so an image is left out: "look" is added as plain assistant text, and an empty
    // text adds nothing.
    struct Case {
        const char* name;
        Messages start; // empty: a list without messages
        std::optional<ChatRole> role;
        std::string text;
        std::optional<std::string> image;
        std::optional<ChatMessage> added; // none: nothing is added
    } cases[] = {
        {"empty list, no role: user", {}, std::nullopt, "x", std::nullopt, ChatMessage::user("x")},
        {"empty list, assistant given",
         {},
         ChatRole::assistant,
         "x",
         std::nullopt,
         ChatMessage::assistant("x")},
        {"after system", {system}, std::nullopt, "x", std::nullopt, ChatMessage::user("x")},
        {"after user", {system, user}, std::nullopt, "x", std::nullopt, ChatMessage::assistant("x")},
        {"after assistant",
         {system, user, assistant},
         std::nullopt,
         "x",
         std::nullopt,
         ChatMessage::user("x")},
        {"after tool, no role", {system, tool}, std::nullopt, "x", std::nullopt, ChatMessage::user("x")},
        {"assistant after assistant becomes user",
         {assistant},
         ChatRole::assistant,
         "x",
         std::nullopt,
         ChatMessage::user("x")},
        {"user stays user after user", {user}, ChatRole::user, "x", std::nullopt, ChatMessage::user("x")},
        {"system after user becomes assistant",
         {user},
         ChatRole::system,
         "x",
         std::nullopt,
         ChatMessage::assistant("x")},
        {"tool after tool adds nothing", {tool}, ChatRole::tool, "x", std::nullopt, std::nullopt},
        {"tool on an empty list adds nothing", {}, ChatRole::tool, "x", std::nullopt, std::nullopt},
        {"empty text adds nothing", {system}, std::nullopt, "", std::nullopt, std::nullopt},
        {"image after system: two parts",
         {system},
         std::nullopt,
         "look",
         png,
         withImage("look", "data:image/png;base64," + png, "high")},
        {"image with empty text keeps the text part",
         {system},
         std::nullopt,
         "",
         jpeg,
         withImage("", "data:image/jpeg;base64," + jpeg, "high")},
        {"image for an assistant: text alone",
         {user},
         std::nullopt,
         "look",
         png,
         ChatMessage::assistant("look")},
        {"image for an assistant, empty text: nothing", {user}, std::nullopt, "", png, std::nullopt},
        {"image on an empty list: text alone", {}, std::nullopt, "look", png, ChatMessage::user("look")},
        {"image after tool: text alone", {tool}, std::nullopt, "look", png, ChatMessage::user("look")},
    };
    for (const auto& c : cases) {
        LMMAgent agent = conversation();
        // Assigned directly, because conversation() would put its default system message in place
        // of an empty start.
        agent.messages = c.start;
        // The detail is left to its default, which is why the expected images carry "high".
        agent.addMessage(c.role, c.text, c.image);
        Messages expected = c.start;
        if (c.added)
            expected.push_back(*c.added);
        // Comparing the whole list also proves that the earlier messages were left alone and that
        // no more than one was added.
        EXPECT_EQ(agent.messages, expected) << c.name;
    }
}

TEST(LMMAgentTest, ImageDetailAndMediaType) {
    // The image texts of the first four rows each name a different media type. The "AAAA" rows
    // name none and fall back to image/jpeg, and their details "medium", "" and "HIGH" are all
    // read as "auto".
    struct Case {
        std::string image;
        std::string detail;
        std::string expectedUrlStart;
        std::string expectedDetail;
    } cases[] = {
        {"iVBORw0KGgoAAAA", "high", "data:image/png;base64,iVBOR", "high"},
        {"/9j/4AAQ", "low", "data:image/jpeg;base64,/9j/", "low"},
        {"R0lGODlhAQAB", "auto", "data:image/gif;base64,", "auto"},
        {"UklGRiQAAABXRUJQ", "high", "data:image/webp;base64,", "high"},
        {"AAAA", "medium", "data:image/jpeg;base64,AAAA", "auto"},
        {"AAAA", "", "data:image/jpeg;base64,", "auto"},
        {"AAAA", "HIGH", "data:image/jpeg;base64,", "auto"},
    };
    for (const auto& c : cases) {
        LMMAgent agent = conversation();
        // The conversation holds its system message here, so the unset role resolves to user, the
        // one role that carries an image.
        agent.addMessage(std::nullopt, "t", c.image, c.detail);
        // Stops the test before messages[1] is read from a list that is too short.
        ASSERT_EQ(agent.messages.size(), 2u);
        const auto& parts = agent.messages[1].parts;
        // parts is optional, so its presence is tested before its size; the assertion also guards
        // the indexing below.
        ASSERT_TRUE(parts && parts->size() == 2) << c.image;
        EXPECT_TRUE((*parts)[1].imageUrl.starts_with(c.expectedUrlStart)) << (*parts)[1].imageUrl;
        // The row gives only the start of the URL, so this checks that the image text follows
        // complete and unaltered.
        EXPECT_TRUE((*parts)[1].imageUrl.ends_with(c.image));
        EXPECT_EQ((*parts)[1].detail, c.expectedDetail) << c.detail;
    }
}

TEST(LMMAgentTest, GetResponseSendsWithoutChangingTheConversation) {
    std::vector<Messages> sent;
    bool fail = false;
    // Captures by reference, so setting fail later changes the answers of this same agent, and
    // sent collects the list of each request.
    LMMAgent agent(LMMAgent::ChatFunction([&](const Messages& list) -> llm::LLMResult<std::string> {
        sent.push_back(list);
        if (fail)
            return std::unexpected(llm::LLMError::networkError);
        return "reply";
    }));
    // A snapshot from before the first request, compared again after both successful calls.
    const Messages own = agent.messages;
    EXPECT_EQ(agent.getResponse("question", {}), "reply");
    // The question is appended to what is sent, after the conversation's own system message.
    EXPECT_EQ(sent.back(), (Messages{own[0], ChatMessage::user("question")}));
    const Messages given = {ChatMessage::system("other")};
    EXPECT_EQ(agent.getResponse(std::nullopt, given), "reply");
    // A given list replaces the conversation's messages altogether; the own system message is not
    // put in front of it.
    EXPECT_EQ(sent.back(), given);
    EXPECT_EQ(agent.messages, own);

    fail = true;
    // Opened only now, so the captured text holds nothing but the lines of the failing call.
    llm::ScopedLogCapture capture;
    EXPECT_EQ(agent.getResponse(std::nullopt, {}), std::unexpected(llm::LLMError::networkError));
    EXPECT_EQ(capture.text(), "Failed to get response. Error: networkError\n");
}

// Runs callLLMSafe against a scripted model: it fails failuresLeft times, then answers. The chat
// function captures this and works on the fixture's own counters, so a test steers it by setting
// members before the call. Inside these tests the name conversation means this member and not the
// helper function above.
struct SafeCall : ::testing::Test {
    Agent agent{Agent::Options{.ownController = OwnController::none}};
    platform::FakeClock clock;
    int requests = 0;
    int failuresLeft = 0;
    // Runs after the request is counted and before its answer is chosen, so a test can change the
    // agent's state while a request is under way.
    std::function<void()> duringRequest;
    LMMAgent conversation{LMMAgent::ChatFunction([this](const Messages&) -> llm::LLMResult<std::string> {
        ++requests;
        if (duringRequest)
            duringRequest();
        if (failuresLeft > 0) {
            --failuresLeft;
            return std::unexpected(llm::LLMError::noResponse);
        }
        return "the answer";
    })};
};

// Each row gives the failures before the first answer and what follows from them. One failure
// takes two requests and one pause; three failures use up the attempts, with three requests and
// three pauses. Ten failures end the same way, with seven still unused.
TEST_F(SafeCall, RetriesThreeTimesWithOneSecondPauses) {
    struct Case {
        int failures;
        std::string expected;
        int expectedRequests;
        std::size_t expectedPauses;
        std::string expectedLines;
    } cases[] = {
        {0, "the answer", 1, 0, ""},
        {1, "the answer", 2, 1, "Failed to get response. Error: noResponse\nAttempt 1 failed: noResponse\n"},
        {2, "the answer", 3, 2,
         "Failed to get response. Error: noResponse\nAttempt 1 failed: noResponse\n"
         "Failed to get response. Error: noResponse\nAttempt 2 failed: noResponse\n"},
        {3, "", 3, 3,
         "Failed to get response. Error: noResponse\nAttempt 1 failed: noResponse\n"
         "Failed to get response. Error: noResponse\nAttempt 2 failed: noResponse\n"
         "Failed to get response. Error: noResponse\nAttempt 3 failed: noResponse\n"
         "Max retries reached. Handling failure.\n"},
        {10, "", 3, 3, ""},
    };
    for (const auto& c : cases) {
        // A new clock for each row, so that sleeps() holds the pauses of this call alone.
        platform::FakeClock fresh;
        requests = 0;
        failuresLeft = c.failures;
        llm::ScopedLogCapture capture;
        EXPECT_EQ(callLLMSafe(conversation, agent, fresh), c.expected) << c.failures;
        EXPECT_EQ(requests, c.expectedRequests) << c.failures;
        // Compares the number of pauses and the length of each: two failures expect a list of two
        // one-second entries.
        EXPECT_EQ(fresh.sleeps(),
                  std::vector<platform::Clock::Duration>(c.expectedPauses, std::chrono::seconds(1)))
            << c.failures;
        // A row with empty expectedLines leaves its log uncompared, which applies to the first and
        // the last row.
        if (!c.expectedLines.empty()) {
            EXPECT_EQ(capture.text(), c.expectedLines) << c.failures;
        }
    }
}

TEST_F(SafeCall, NothingIsSentWhileTheRunIsCancelled) {
    // Set before the call, so the check at the entry of callLLMSafe has to return before the chat
    // function is reached.
    agent.isCancelling.store(true);
    EXPECT_EQ(callLLMSafe(conversation, agent, clock), "");
    EXPECT_EQ(requests, 0);
}

TEST_F(SafeCall, CancellingDuringAPauseEndsTheRetries) {
    // Enough failures to use up all attempts, so a single request can only come from the
    // cancellation.
    failuresLeft = 3;
    // The flag goes up inside the first pause, after the entry check has passed; callLLMSafe sees
    // it when the sleep returns.
    clock.setOnSleep([this] { agent.isCancelling.store(true); });
    EXPECT_EQ(callLLMSafe(conversation, agent, clock), "");
    EXPECT_EQ(requests, 1);
}

TEST_F(SafeCall, AReplyAfterCancellingIsKeptAndTheOutcomeMarkedCanceled) {
    // One row for each branch that marks the outcome: changing the one the agent holds, and making
    // one where there is none.
    struct Case {
        const char* name;
        std::shared_ptr<OutcomeV2> outcome;
    } cases[] = {
        {"an outcome of the run", OutcomeV2::make(OutcomeType::unknown)},
        {"no outcome yet", nullptr},
    };
    for (const auto& c : cases) {
        // The previous row left the flag set, and with it the next call would return an empty text
        // without sending anything.
        agent.isCancelling.store(false);
        agent.setOutcome(c.outcome);
        // Cancels while the request is under way, so the entry check passes and the reply arrives
        // on a cancelled run.
        duringRequest = [this] { agent.isCancelling.store(true); };
        EXPECT_EQ(callLLMSafe(conversation, agent, clock), "the answer") << c.name;
        // Checked first because the next line dereferences the outcome.
        ASSERT_TRUE(agent.outcome()) << c.name;
        EXPECT_EQ(agent.outcome()->result(), OutcomeType::canceled) << c.name;
    }
}

// The whole path to a provider: the conversation with a screenshot goes out as a chat-completions
// request whose image part names the image's real media type.
TEST(LMMAgentStubTest, SendsTextAndImagePartsToTheProvider) {
    kv::test::StubServer stub;
    // The stub knows one route and answers it with a minimal chat completion, whose message
    // content is the text expected back from callLLMSafe.
    stub.setScenario({{"routes",
                       {{{"method", "POST"},
                         {"path", "/v1/chat/completions"},
                         {"replies",
                          {{{"status", 200},
                            {"json",
                             {{"id", "c"},
                              {"object", "chat.completion"},
                              {"created", 1},
                              {"model", "gpt-4o"},
                              {"choices",
                               {{{"index", 0},
                                 {"message", {{"role", "assistant"}, {"content", "<json>{}</json>"}}},
                                 {"finish_reason", "stop"}}}}}}}}}}}}});
    // The configuration is built from the stub's port, so the provider's requests reach the stub.
    const llm::ModelFactory models{llm::testing::stubConfiguration(stub.port())};
    LMMAgent agent(models.makeLLM(llm::LanguageModel::Case::gpt4o, llm::LanguageModelMode::remote), "Plan.");
    const std::string png =
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==";
    // The list holds only the system message, so the unset role becomes user and the image is
    // attached.
    agent.addMessage(std::nullopt, "Make a plan.", png, "high");
    Agent shared{Agent::Options{.ownController = OwnController::none}};
    platform::FakeClock clock;
    EXPECT_EQ(callLLMSafe(agent, shared, clock), "<json>{}</json>");

    const auto requests = stub.requests();
    // A single request shows that the first reply was accepted without a retry.
    ASSERT_EQ(requests.size(), 1u);
    const auto& messages = requests[0]["json"]["messages"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "system");
    // A message of text alone goes out with a plain string as its content, while the user message
    // below has an array of parts.
    EXPECT_EQ(messages[0]["content"], "Plan.");
    EXPECT_EQ(messages[1]["role"], "user");
    const auto& content = messages[1]["content"];
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(content[0], (nlohmann::json{{"type", "text"}, {"text", "Make a plan."}}));
    EXPECT_EQ(content[1]["type"], "image_url");
    // The image text must pass through the whole path unchanged, behind the media type read from
    // its opening characters.
    EXPECT_EQ(content[1]["image_url"]["url"], "data:image/png;base64," + png);
    EXPECT_EQ(content[1]["image_url"]["detail"], "high");
}

} // namespace
} // namespace kv::agent
