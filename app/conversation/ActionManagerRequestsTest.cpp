/*
 * Checks the conversation's requests from both ends: what is sent, read back from a stub HTTP
 * server, and what the caller and the chat get in return. Where the transport does not matter, a
 * lambda takes the place of the language service and returns a fixed reply. Chat changes and
 * background jobs finish on their own time, so the tests call waitForChatChanges or
 * waitForBackgroundWork before they look at items or recorded requests. Objects that lend plain
 * pointers or references, such as the back-end fixture, are declared before the conversation that
 * uses them and so are destroyed after it.
 */
#include "app/conversation/ActionManager.h"

#include "app/conversation/ConversationControllerHooks.h"
#include "app/conversation/PersonaPrompt.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/KevoltaServer.h"
#include "app/services/server/testing/BackendFixture.h"
#include "app/services/testing/LanguageServiceFixture.h"
#include "app/services/testing/OffMainThread.h"
#include "platform/core/MainActor.h"
#include "platform/core/fake/FakeClock.h"
#include "tests/support/Golden.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeTab;
using testing::ManualScheduler;
using Json = nlohmann::json;

// The two keys differ so that a recorded body shows which of them was used: the blocking question
// sends this one and the paraphrase sends the other.
constexpr const char* googleKey = "GOOGLEkey-0123456789abcdefghijklmnopqrs";
constexpr const char* openaiKey = "OPENAIkey";

// Gives nothing when the outcome holds no text, which lets a test tell a missing value from an
// empty one. The local copy keeps the value alive while the pointer into it is read.
std::optional<std::string> returnedText(const agent::OutcomeV2& outcome) {
    const agent::Value value = outcome.returnValue();
    if (const std::string* text = value.string())
        return *text;
    return std::nullopt;
}

// A conversation over a back-end client whose every address is the stub.
struct Backend {
    // Members are destroyed in reverse order, so the client goes before the account and the stub
    // it was built from. The stub also has to come first because its addresses enter the client's
    // configuration.
    test::StubServer stub;
    testing::FakeAccount account;
    std::unique_ptr<KevoltaServer> server;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // One clock serves both the conversation and the test, so a persona text built in the test can
    // be compared word for word with the one that was sent.
    platform::FakeClock clock;

    Backend() {
        account.signIn("user-1", "u@example.org");
        auto configuration = llm::Configuration(llm::fixedConfigurationSources(
            testing::stubSettings(stub), {{"app.server.productionToken", testing::productionToken},
                                          {"app.server.stagingToken", testing::stagingToken},
                                          {"app.cloudFunctions.token", testing::cloudFunctionToken},
                                          {"app.languageService.googleKey", googleKey},
                                          {"app.languageService.openaiKey", openaiKey}}));
        server = std::make_unique<KevoltaServer>(account.context(std::move(configuration)));
    }

    // The server and the clock are passed as plain pointers, so this object must outlive each
    // conversation created from the result. The scheduler is shared, and two tabs made from the
    // same Backend run on the same one.
    ConversationServices services() {
        ConversationServices s;
        s.scheduler = scheduler;
        s.server = server.get();
        s.clock = &clock;
        return s;
    }

    // Matching by the end of the path leaves out the environment prefix, so requests to the
    // staging and the streaming address of one service are found with the same suffix. The order
    // of the stub's record is kept.
    std::vector<Json> requestsTo(const std::string& suffix) {
        std::vector<Json> out;
        for (const auto& r : stub.requests())
            if (r["path"].get<std::string>().ends_with(suffix))
                out.push_back(r);
        return out;
    }
};

// The language service's streamed chat as the conversation calls it: every line of the reply is shown
// in a new agent item as it arrives.
LanguageChat streamingChat(KevoltaServer& server, std::vector<Json>* sentMessages = nullptr) {
    return [&server, sentMessages](llmGoal goal, const std::vector<llm::openai::ChatMessage>& messages,
                                   ChatItemStore& conversation, const std::string& model,
                                   const std::string& key, ChatDisplay,
                                   const platform::CancellationToken&) -> ServerResult<std::string> {
        Json list = Json::array();
        for (const auto& m : messages)
            list.push_back({{"role", m.role == llm::openai::Role::system ? "system" : "user"},
                            {"content", m.text.value_or("")}});
        if (sentMessages)
            *sentMessages = list;
        nlohmann::ordered_json body = {{"goal", toString(goal)},
                                       {"model", model},
                                       {"model_api_key", key},
                                       {"stream", true},
                                       {"messages", list}};
        auto item = DebugOutputItem::fresh();
        item.isStreaming = true;
        // The ID is noted before the item is handed over, since the later pieces find the item in
        // the chat by its ID and not through this local object.
        const std::string id = item.id;
        conversation.appendChatItem(item);
        std::string reply;
        // Each line goes to two places, the returned reply and the item in the chat, which is why
        // both end up with the same text. The piece is copied because the update may run after the
        // line's buffer is gone.
        auto streamed = server.streamLanguageService(
            server.languageServiceCFEnv(), "language_service_3", std::move(body), [&](std::string_view line) {
                reply += line;
                conversation.updateItem(
                    id, [piece = std::string(line)](DebugOutputItem& i) { i.message += piece; });
                return true;
            });
        // Whatever went wrong becomes a network error. Pieces that had arrived by then stay in the
        // chat item, but the caller gets no partial reply.
        if (!streamed)
            return std::unexpected(LLMError::networkError());
        return reply;
    };
}

TEST(PersonaPrompt, MatchesTheGoldenText) {
    // A fixed time makes the text repeatable: the date plus 18 h, 4 min and 9 s must appear as
    // "2025-01-31 18:04:09 +0000".
    const auto now = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + 18h + 4min + 9s;
    const auto single = personaPrompt("What is new?", PersonaForm::singleMessage, now);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].role, llm::openai::Role::user);
    test::expectGolden("conversation/persona-single-message.txt", *single[0].text);

    // In the two-message form the persona stands alone in the system message and the question
    // stays unchanged in the user message. The single form above has to carry both in one user
    // message.
    const auto pair = personaPrompt("What is new?", PersonaForm::systemAndUser, now);
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].role, llm::openai::Role::system);
    EXPECT_EQ(*pair[0].text, personaText(now));
    EXPECT_EQ(*pair[1].text, "What is new?");
    EXPECT_TRUE(personaText(now).starts_with("I am Kevolta, a computer use agent that can browse the "
                                             "Internet. Now is 2025-01-31 18:04:09 +0000. My"));
}

// The two chunks end in line breaks, and the expected text "The answer is 42." has none: the
// stream delivers lines without their ends, and they are joined directly. The space comes from the
// start of the second chunk.
TEST(AskLanguageModel, StreamedReplyIsShownAndReturned) {
    Backend backend;
    backend.stub.setScenario({{"routes",
                               {testing::route("POST", "/Language-service-with-streaming/language_service_3",
                                               {{{"chunks",
                                                  {{{"data", "The answer\n"}, {"delay_ms", 5}},
                                                   {{"data", " is 42.\n"}, {"delay_ms", 5}}}}}})}}});
    auto services = backend.services();
    std::vector<Json> sent;
    services.languageChat = streamingChat(*backend.server, &sent);
    auto manager = ActionManager::create(services);
    // The capture begins before the question, so the lines written during the call are covered by
    // the check for the key at the end.
    ScopedLoggerCapture log;
    auto outcome = manager->askLanguageModel("What is the answer?");
    EXPECT_EQ(outcome->result(), agent::OutcomeType::success);
    EXPECT_EQ(returnedText(*outcome), "The answer is 42.");
    EXPECT_EQ(outcome->returnValueType(), "");
    EXPECT_TRUE(outcome->messages().empty());
    // No system prompt was passed, so two messages are expected: the persona first, then the
    // question.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["content"], personaText(backend.clock.wallNow()));
    EXPECT_EQ(sent[1], Json({{"role", "user"}, {"content", "What is the answer?"}}));
    const auto body = backend.requestsTo("language_service_3").at(0)["json"];
    EXPECT_EQ(body["goal"], "controller_ask");
    EXPECT_EQ(body["model"], "gemini/gemini-2.0-flash-exp");
    EXPECT_EQ(body["model_api_key"], googleKey);
    // The reply reaches the caller before the chat is sure to have taken in the last piece, so the
    // pending changes are awaited before the items are read.
    manager->waitForChatChanges();
    const auto items = manager->debugOutputManager().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].message, "The answer is 42.");
    EXPECT_FALSE(log.contains(googleKey)) << "the key never reaches a log line";
}

// The program's wiring: the language-service client streams the reply into this conversation.
TEST(AskLanguageModel, ThroughTheLanguageServiceClient) {
    testing::LanguageServiceFixture f;
    f.signedInUser = "user-1";
    // The reply comes in two chunks without a line break, and the text must still arrive whole,
    // both in the outcome and in one single chat item.
    f.reply({{{"chunks",
               {{{"data", "Hello from "}, {"delay_ms", 5}}, {{"data", "the service"}, {"delay_ms", 5}}}}}});
    ConversationServices services;
    services.server = f.backend.get();
    services.languageChat = languageServiceChat(*f.client);
    auto manager = ActionManager::create(services);
    auto outcome = testing::servingMainThread([&] { return manager->askLanguageModel("Say hello"); });
    EXPECT_EQ(outcome->result(), agent::OutcomeType::success);
    EXPECT_EQ(returnedText(*outcome), "Hello from the service");
    const auto body = f.requests().at(0)["json"];
    EXPECT_EQ(body["goal"], "controller_ask");
    EXPECT_EQ(body["model"], "gemini/gemini-2.0-flash-exp");
    EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().starts_with("I am Kevolta"));
    EXPECT_EQ(body["messages"][1]["content"], "Say hello");
    manager->waitForChatChanges();
    const auto items = manager->debugOutputManager().items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].message, "Hello from the service");
}

// The controllers' hooks of a conversation: the slider's question goes to the language service with
// no persona and shows nothing in the chat; background differences are counted in the conversation;
// once the conversation is gone the question fails.
TEST(AskLanguageModel, ControllerHooksAskQuietlyAndCountInTheConversation) {
    testing::LanguageServiceFixture f;
    f.signedInUser = "user-1";
    f.reply({{{"chunks", {{{"data", "<number>3</number>"}}}}}});
    ConversationServices services;
    services.server = f.backend.get();
    services.languageChat = languageServiceChat(*f.client);
    auto manager = ActionManager::create(services);
    auto hooks = controllerHooks(manager);
    // The hooks are callables that could be empty, so they are tested before the calls below would
    // throw on them.
    ASSERT_TRUE(hooks.askLanguageModel && hooks.noteBackgroundDifference);
    const auto reply = testing::servingMainThread([&] { return hooks.askLanguageModel("How many steps?"); });
    EXPECT_EQ(reply, "<number>3</number>");
    const auto body = f.requests().at(0)["json"];
    EXPECT_EQ(body["goal"], "controller_set_slider");
    EXPECT_EQ(body["messages"], Json::parse(R"([{"role": "user", "content": "How many steps?"}])"));
    // An empty chat proves something only after the pending changes are done; otherwise an item
    // still on its way would go unnoticed.
    manager->waitForChatChanges();
    EXPECT_TRUE(manager->debugOutputManager().items().empty());
    hooks.noteBackgroundDifference("popup button");
    hooks.noteBackgroundDifference("popup button");
    EXPECT_EQ(manager->seenBackgroundDifferences("popup button"), 2);
    // Resetting this pointer ends the conversation although the hooks still exist, which shows
    // that they do not keep it alive. The later question returns an error text instead of reaching
    // into a destroyed object.
    manager.reset();
    EXPECT_EQ(hooks.askLanguageModel("again?"), std::unexpected(std::string("no conversation")));
}

// The stub answers after 1500 ms and the question waits 200 ms, so the timeout comes about 1300 ms
// before the reply. That gap keeps the result independent of small delays on a busy machine.
TEST(AskLanguageModel, SilentServiceEndsInATimeoutFailure) {
    Backend backend;
    backend.stub.setScenario({{"routes",
                               {testing::route("POST", "/Language-service-with-streaming/language_service_3",
                                               {{{"delay_ms", 1500}, {"body", "late"}}})}}});
    auto services = backend.services();
    services.languageChat = streamingChat(*backend.server);
    services.askTimeout = 200ms;
    auto manager = ActionManager::create(services);
    auto outcome = manager->askLanguageModel("anyone there?", "be brief");
    EXPECT_EQ(outcome->result(), agent::OutcomeType::failure);
    EXPECT_EQ(outcome->messages(), std::vector<std::string>{"timeout"});
}

// Each case feeds one reply into the conversation and names the outcome it must become. The second
// and third differ by a single added word: the exact sentence is a failure, the longer text a
// success that is passed on unchanged.
TEST(AskLanguageModel, RepliesAndErrorsBecomeOutcomes) {
    struct Case {
        const char* name;
        ServerResult<std::string> reply;
        agent::OutcomeType result;
        std::optional<std::string> value;
        std::vector<std::string> messages;
    } cases[] = {
        {"a reply", std::string("fine"), agent::OutcomeType::success, "fine", {}},
        {"the service's generic error",
         std::string("Error: An unexpected error occurred."),
         agent::OutcomeType::failure,
         "replanning...",
         {}},
        {"the same words in a longer reply",
         std::string("Error: An unexpected error occurred. Retry."),
         agent::OutcomeType::success,
         "Error: An unexpected error occurred. Retry.",
         {}},
        {"an error",
         std::unexpected(LLMError::unknownError("HTTP Status: 500")),
         agent::OutcomeType::failure,
         std::nullopt,
         {"unknownError(\"HTTP Status: 500\")"}},
    };
    for (const auto& c : cases) {
        ConversationServices services;
        services.scheduler = std::make_shared<ManualScheduler>();
        // The function takes whatever arguments it is given and ignores them. Holding the case by
        // reference works because the question is answered before the loop moves on.
        services.languageChat = [&](auto&&...) { return c.reply; };
        auto manager = ActionManager::create(services);
        auto outcome = manager->askLanguageModel("q");
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(returnedText(*outcome), c.value) << c.name;
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
    }
}

// The failure alone would not show when the question was refused. The flag stays false only if the
// refusal comes before the language service is called.
TEST(AskLanguageModel, RefusesTheMainThreadInsteadOfBlockingIt) {
    ConversationServices services;
    services.scheduler = std::make_shared<ManualScheduler>();
    bool asked = false;
    services.languageChat = [&](auto&&...) -> ServerResult<std::string> {
        asked = true;
        return "x";
    };
    auto manager = ActionManager::create(services);
    std::shared_ptr<agent::OutcomeV2> outcome;
    // A separate thread takes the role of the main thread, so the test's own thread does not have
    // to. Joining it before the checks makes its writes to outcome visible here without a lock.
    std::thread main([&] {
        platform::MainActor::adoptCurrentThread();
        outcome = manager->askLanguageModel("q");
    });
    main.join();
    EXPECT_EQ(outcome->result(), agent::OutcomeType::failure);
    EXPECT_FALSE(asked);
}

// Covers the three ways to a target: the link to the parent, an explicit ID, and the last active
// monologue, here in a tab that has none. The stub's route serves the one step that is
// paraphrased.
TEST(AddActionToMonologue, PicksItsTargetAndParaphrasesThroughTheService) {
    Backend backend;
    backend.stub.setScenario(
        {{"routes",
          {testing::route("POST", "/staging/language_service_3",
                          {{{"json", {{"choices", {{{"message", {{"content", "Open the menu"}}}}}}}}}})}}});
    auto parent = FakeTab::make(backend.services());
    auto child = FakeTab::make(backend.services(), parent);
    const std::string parentMonologue = parent->actionManager()->startMonologue("Parent");
    const std::string childMonologue = child->actionManager()->startMonologue("Child");
    // Starting a monologue changes the chat, so the child's changes are awaited and the shared
    // scheduler is run until quiet before the steps are added.
    child->actionManager()->waitForChatChanges();
    backend.scheduler->runUntilQuiet(10ms);
    // From here on, steps the child adds without an ID go to the parent's monologue, although the
    // child has an active one of its own.
    child->actionManager()->setMonologueIDInParentTab(parentMonologue);

    child->actionManager()->addActionToMonologue("click(menu)", std::vector<std::uint8_t>{1, 2}, false);
    child->actionManager()->addActionToMonologue("press(enter)", std::nullopt, true);
    // The explicit ID overrides the link set above, so this step must land in the child's
    // monologue.
    child->actionManager()->addActionToMonologue("own", std::nullopt, false, childMonologue);
    // The three steps went to two conversations, so the changes of both have to be awaited.
    parent->actionManager()->waitForChatChanges();
    child->actionManager()->waitForChatChanges();

    const auto parentItem = parent->actionManager()->debugOutputManager().items().at(0);
    ASSERT_EQ(parentItem.monologueDisplay.size(), 2u) << "a sub-tab's pictures reach the parent's monologue";
    // The first step keeps its wording and its picture bytes because paraphrasing was off. The
    // second holds the service's wording instead of "press(enter)", and the order of the calls is
    // kept.
    EXPECT_EQ(parentItem.monologueDisplay[0],
              (SimplePageSnapshot{"click(menu)", std::vector<std::uint8_t>{1, 2}}));
    EXPECT_EQ(parentItem.monologueDisplay[1].action, "Open the menu");
    const auto childItem = child->actionManager()->debugOutputManager().items().at(0);
    ASSERT_EQ(childItem.monologueDisplay.size(), 1u);
    EXPECT_EQ(childItem.monologueDisplay[0].action, "own");

    // One of the three calls asked for a paraphrase, so the first recorded request belongs to
    // "press(enter)".
    const auto body = backend.requestsTo("language_service_3").at(0)["json"];
    EXPECT_EQ(body["goal"], "rephrase_plan");
    EXPECT_EQ(body["user_id"], "user-1");
    EXPECT_EQ(body["model"], "gpt-4o-mini");
    EXPECT_EQ(body["model_api_key"], openaiKey);
    EXPECT_EQ(body["stream"], false);
    EXPECT_EQ(body["messages"][0]["content"],
              "paraphrase this action, be simple concise, straightforward, and easy to understand. Action: "
              "press(enter)");

    // This tab has neither a parent link nor a started monologue, so no target is found: the step
    // is dropped with a warning and the call returns normally.
    auto lonely = FakeTab::make(backend.services());
    ScopedLoggerCapture log;
    lonely->actionManager()->addActionToMonologue("x", std::nullopt, false);
    EXPECT_EQ(log.texts(LogLevel::warning),
              std::vector<std::string>{"No monologue ID given and could not find last active monologue."});
}

// The cases go from a full state to an empty one, then to fields of the wrong type. In the third,
// the list [1, "x"] is refused as a whole because of the number, so its text element is lost too.
TEST(KnowledgeFeedback, BodyReadsTheStateLeniently) {
    struct Case {
        const char* name;
        Json state;
        Json pageTitle, url, pivotal;
    } cases[] = {
        {"complete state",
         {{"page_title", "T"}, {"url", "https://a"}, {"pivotal_elements", {"b1", "b2"}}},
         "T",
         "https://a",
         {"b1", "b2"}},
        {"empty state", Json::object(), "", "", ""},
        {"values of other types",
         {{"page_title", 3}, {"url", nullptr}, {"pivotal_elements", {1, "x"}}},
         "",
         "",
         ""},
        {"pivotal elements as text", {{"pivotal_elements", "b1"}}, "", "", ""},
    };
    for (const auto& c : cases) {
        const ActionManager::FeedbackInfo info{"s1", "query", "S0", c.state, "click"};
        const auto body = ActionManager::knowledgeFeedbackBody("it was the other button", info);
        // The keys are collected in the order the body gives them, so the comparison fixes their
        // sequence as well as their names. It runs for each case, which shows that missing state
        // removes no key.
        std::vector<std::string> keys;
        for (const auto& [key, value] : body.items())
            keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "query", "agent_type", "page_title", "url",
                                                  "pivotal_elements", "action", "user_knowledge"}));
        // The body keeps insertion order and the expected values use the sorting JSON type, so
        // each field is converted before it is compared.
        EXPECT_EQ(Json(body["page_title"]), c.pageTitle) << c.name;
        EXPECT_EQ(Json(body["url"]), c.url) << c.name;
        EXPECT_EQ(Json(body["pivotal_elements"]), c.pivotal) << c.name;
        EXPECT_EQ(body["user_knowledge"], "it was the other button");
    }
}

TEST(KnowledgeFeedback, FeedbackOnAMessageReachesTheBackEnd) {
    Backend backend;
    backend.stub.setScenario({{"routes",
                               {testing::route("POST", "/knowledge/add_user_knowledge/user-1",
                                               {{{"status", 200}, {"json", Json::object()}}})}}});
    auto tab = FakeTab::make(backend.services());
    auto& manager = *tab->actionManager();
    manager.addMonologueMessage({.text = "done",
                                 .owner = DebugOutputItemOwner::agent,
                                 .feedbackInfo = ActionManager::FeedbackInfo{"s1", "q", "S0", {}, "click"}});
    manager.waitForChatChanges();
    const auto item = manager.debugOutputManager().items().at(0);
    // A message with feedback details gets a feedback callback on its item. Calling it here stands
    // for the user's input and starts the same path as in the running program.
    ASSERT_TRUE(item.type.feedback);
    item.type.feedback->feedbackAction("wrong button");
    // The callback only queues the request, so the stub's record is complete once the background
    // work has ended.
    manager.waitForBackgroundWork();
    // The path ends in the ID of the signed-in user, so finding the request here also shows whose
    // knowledge it was filed under.
    const auto requests = backend.requestsTo("add_user_knowledge/user-1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["json"]["user_knowledge"], "wrong button");
    EXPECT_EQ(requests[0]["json"]["session_id"], "s1");
}

TEST(Recommendations, ShownOnlyWhileNoAgentRunsAndAskedOnlyOnce) {
    Backend backend;
    backend.stub.setScenario(
        {{"routes",
          {testing::route("POST", "/staging/recommendation",
                          {{{"json", {{"choices", {{{"message", {{"content", "Try X"}}}}}}}}}})}}});
    auto tab = FakeTab::make(backend.services());
    tab->setPage("Page", "https://example.org/", "<tree/>");
    auto& manager = *tab->actionManager();

    // With an agent running, the recommendation is fetched and returned to the caller but kept out
    // of the chat. The request still counts in the totals below.
    tab->setAgentIsRunning(true);
    auto hidden = manager.fetchRecommendations("m", true);
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->type, DebugOutputItemType::recommendation("Try X"));
    manager.waitForChatChanges();
    EXPECT_TRUE(manager.debugOutputManager().items().empty());

    tab->setAgentIsRunning(false);
    // The hidden reply was never added to the chat, so no recommendation is found there and a
    // second request goes out.
    manager.ensureRecommendations();
    // The waits follow the item's path: the job fetches it, the chat takes it in, and the
    // scheduler then runs what is left. Reading debugOutput earlier could miss it.
    manager.waitForBackgroundWork();
    manager.waitForChatChanges();
    backend.scheduler->runUntilQuiet(10ms);
    ASSERT_EQ(manager.debugOutput().size(), 1u);
    // Two requests so far: one from the hidden fetch and one from ensureRecommendations. The count
    // must stay at two after the next call.
    EXPECT_EQ(backend.requestsTo("recommendation").size(), 2u);

    manager.ensureRecommendations(); // a recommendation is shown: no request
    manager.waitForBackgroundWork();
    EXPECT_EQ(backend.requestsTo("recommendation").size(), 2u);
}

} // namespace
} // namespace kv::app
