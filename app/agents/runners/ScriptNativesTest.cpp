/*
 * Drives the natives mostly through their table, with a fake tab, a fake clock and a fake language
 * chat in place of the real ones. servicesWith supplies the tab and the clock, and a test adds the
 * token, limits or conversation it needs before it makes the table, because the table copies them.
 * shownBy flattens an outcome, so result, messages and text are compared in one step. Sleeps are
 * checked against the fake clock's record, while the limits of open and ask run in real time and
 * are kept to milliseconds where they are meant to expire.
 */
#include "app/agents/runners/ScriptNatives.h"

#include "app/agents/runners/fake/FakeScriptTab.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::Value;
using namespace std::chrono_literals;

// The defaulted comparison covers the three fields, so an unexpected extra message fails a test
// just as a wrong result does.
struct Shown {
    OutcomeType result;
    std::vector<std::string> messages;
    std::string value; // the text return value, "" without one
    bool operator==(const Shown&) const = default;
};

// string() gives a pointer, so the value is held in a local until its text has been copied. A
// value that is not a text shows as "", the same as none.
Shown shownBy(const agent::OutcomePtr& outcome) {
    const Value value = outcome->returnValue();
    return {outcome->result(), outcome->messages(), value.string() ? *value.string() : ""};
}

// Leaves the controller, scroll, conversation and key reader empty and the token at its default.
// The tab may be null, for the cases without one.
NativeServices servicesWith(std::shared_ptr<testing::FakeScriptTab> tab,
                            std::shared_ptr<platform::FakeClock> clock) {
    NativeServices services;
    services.tab = std::move(tab);
    services.clock = std::move(clock);
    return services;
}

TEST(ScriptNativesTest, TheTableHasTheTenNames) {
    const auto table = makeNativeFunctions(servicesWith(nullptr, std::make_shared<platform::FakeClock>()));
    std::vector<std::string> names;
    for (const auto& [name, fn] : table)
        names.push_back(name);
    std::vector<std::string> expected(std::begin(nativeFunctionNames), std::end(nativeFunctionNames));
    // The table is a map and lists its names sorted, while the constant has an order of its own.
    // Comparing whole lists catches a missing name as well as an extra one.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

TEST(ScriptNativesTest, SleepAndWaitBlockForSecondsOrFailOnOtherArguments) {
    struct Case {
        const char* name;
        Value argument;
        Shown expected;
        // What the clock was asked for; an empty list means that the argument was refused before
        // the clock was called.
        std::vector<platform::Clock::Duration> sleeps;
    };
    const std::string required = "Error: 'time' is required in (seconds)";
    // A negative time differs from a refused one in the last column: -3.0 is raised to 0 and still
    // reaches the clock as 0 s, while a text, nil or infinity leaves no sleep behind.
    const Case cases[] = {
        {"whole seconds", Value(2), {OutcomeType::success, {}, ""}, {2s}},
        {"fractions", Value(0.25), {OutcomeType::success, {}, ""}, {250ms}},
        {"negative counts as none", Value(-3.0), {OutcomeType::success, {}, ""}, {0s}},
        {"a text", Value("2"), {OutcomeType::failure, {required}, ""}, {}},
        {"nothing", Value(), {OutcomeType::failure, {required}, ""}, {}},
        {"not finite",
         Value(std::numeric_limits<double>::infinity()),
         {OutcomeType::failure, {required}, ""},
         {}},
    };
    for (const char* name : {"sleep", "wait"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + ": " + c.name);
            // A new clock for each case, so its record holds the sleeps of that one call.
            auto clock = std::make_shared<platform::FakeClock>();
            const auto table = makeNativeFunctions(servicesWith(nullptr, clock));
            EXPECT_EQ(shownBy(table.at(name)(c.argument)), c.expected);
            EXPECT_EQ(clock->sleeps(), c.sleeps);
        }
    }
}

TEST(ScriptNativesTest, OpenLoadsOnlyWebAddressesAndWaitsForTheLoad) {
    struct Case {
        const char* text;
        bool openable;
    };
    // The refused texts have a scheme outside the short list, or "about:" with something other
    // than "blank". "example.test" and "search words" contain no colon and pass for that reason.
    const Case cases[] = {
        {"https://example.test/a", true},
        {"HTTP://example.test", true},
        {"about:blank", true},
        {"example.test", true},
        {"localhost:8080/go.html", true},
        {"search words", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"about:config", false},
        {"ftp://example.test", false},
        {"view-source:https://a.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Checks the rule by itself and then through "open", so a native that no longer consulted
        // it would be noticed.
        EXPECT_EQ(openableText(c.text), c.openable);
        auto tab = std::make_shared<testing::FakeScriptTab>();
        const auto table = makeNativeFunctions(servicesWith(tab, std::make_shared<platform::FakeClock>()));
        const auto outcome = table.at("open")(Value(c.text));
        if (c.openable) {
            // The fake tab's report names the address it loaded, so this shows that "open" passes
            // on the load's own outcome and hands over the text unchanged.
            EXPECT_EQ(shownBy(outcome), (Shown{OutcomeType::success, {std::string("loaded ") + c.text}, ""}));
            EXPECT_EQ(tab->loads(), std::vector<std::string>{c.text});
        } else {
            EXPECT_EQ(outcome->result(), OutcomeType::failure);
            // A failure alone could also come from a load that was started and went wrong; the
            // empty list shows that the tab was never asked.
            EXPECT_TRUE(tab->loads().empty());
        }
    }
}

TEST(ScriptNativesTest, OpenEndsWithoutATabOnANonTextOnItsTimeOrOnCancellation) {
    // Without a tab the call must fail at once, not sit out the default limit of 65 s.
    auto clock = std::make_shared<platform::FakeClock>();
    EXPECT_EQ(
        shownBy(makeNativeFunctions(servicesWith(nullptr, clock)).at("open")(Value("https://a.test"))).result,
        OutcomeType::failure);

    auto tab = std::make_shared<testing::FakeScriptTab>();
    // A number is turned away without a message, unlike a refused address, which gets one.
    EXPECT_EQ(shownBy(makeNativeFunctions(servicesWith(tab, clock)).at("open")(Value(3))),
              (Shown{OutcomeType::failure, {}, ""}));

    tab->setLoadResult(std::nullopt); // the load never ends
    auto services = servicesWith(tab, clock);
    // Real time: the fake clock has no part in this wait, so the limit has to be short.
    services.openTimeout = 10ms;
    EXPECT_EQ(makeNativeFunctions(services).at("open")(Value("https://a.test"))->result(),
              OutcomeType::timeout);

    platform::CancellationSource stop;
    // With an hour to go, a quick end can come only from the cancellation. The token is set before
    // the next table is made, since a table keeps the services it was given.
    services.openTimeout = 1h;
    services.token = stop.token();
    // Declared after the source it cancels, so it is joined before that source is destroyed.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.cancel();
    });
    EXPECT_EQ(makeNativeFunctions(services).at("open")(Value("https://a.test"))->result(),
              OutcomeType::canceled);
}

TEST(ScriptNativesTest, ShowHtmlSchedulesTheDocumentAndReturnsAtOnce) {
    struct Case {
        const char* name;
        bool withTab;
        Value argument;
        Shown expected;
        std::vector<std::string> documents;
    };
    // The case without a tab still reports success, and its empty document list is what tells it
    // from the first one.
    const Case cases[] = {
        {"a document", true, Value("<p>x</p>"), {OutcomeType::success, {"Load html"}, ""}, {"<p>x</p>"}},
        {"no tab", false, Value("<p>x</p>"), {OutcomeType::success, {"Load html"}, ""}, {}},
        {"not a text", true, Value(1), {OutcomeType::failure, {"No input found"}, ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tab = std::make_shared<testing::FakeScriptTab>();
        // The fake tab is made in either case but handed over only when the case asks for it, so
        // the check of its documents works for both.
        const auto table = makeNativeFunctions(
            servicesWith(c.withTab ? tab : nullptr, std::make_shared<platform::FakeClock>()));
        EXPECT_EQ(shownBy(table.at("showhtml")(c.argument)), c.expected);
        EXPECT_EQ(tab->documents(), c.documents);
    }
}

TEST(ScriptNativesTest, ControllerCallsFailWithoutAController) {
    const auto table = makeNativeFunctions(servicesWith(nullptr, std::make_shared<platform::FakeClock>()));
    // "scroll" has no controller behind it; it fails here because its own function is empty. The
    // messages differ for that reason, and only the result is compared.
    for (const char* name : {"click", "type", "press", "setSlider", "scroll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(table.at(name)(Value(1))->result(), OutcomeType::failure);
    }
}

// What the fake language service saw of one question.
struct Asked {
    std::string model;
    std::string key;
    std::size_t messageCount = 0;
    bool cancelled = false;
};

TEST(ScriptNativesTest, AskStreamsTheQuestionToTheModelOfTheTabAndShapesTheAnswer) {
    struct Case {
        const char* name;
        Value question;
        bool external;
        ServerResult<std::string> reply;
        Shown expected;
        // Nothing here means that the chat must not be called at all, as for a question that is
        // not a text.
        std::optional<Asked> asked;
    };
    // The model, key and message count of a case belong together: an API request expects the
    // Anthropic pair with 1 message, the others the Google pair with 2. The service's failure text
    // comes back as a value without messages, a real service error as a message without a value.
    const Case cases[] = {
        {"an answer is trimmed",
         Value("q"),
         false,
         std::string("  hi there \n"),
         {OutcomeType::success, {}, "hi there"},
         Asked{"gemini/gemini-2.0-flash-exp", "google-secret", 2}},
        {"the service's failure text asks for a new plan",
         Value("q"),
         false,
         std::string("Error: An unexpected error occurred."),
         {OutcomeType::failure, {}, "replanning..."},
         Asked{"gemini/gemini-2.0-flash-exp", "google-secret", 2}},
        {"a service error",
         Value("q"),
         false,
         std::unexpected(LLMError::unknownError("boom")),
         {OutcomeType::failure, {LLMError::unknownError("boom").description()}, ""},
         Asked{"gemini/gemini-2.0-flash-exp", "google-secret", 2}},
        {"an external request asks with the user's key in one message",
         Value("q"),
         true,
         std::string("ok"),
         {OutcomeType::success, {}, "ok"},
         Asked{"anthropic/claude-3-5-sonnet-20241022", "anthropic-secret", 1}},
        {"not a text",
         Value(5),
         false,
         std::string("never"),
         {OutcomeType::failure, {"No input found"}, ""},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Asked> asked;
        ConversationServices conversation;
        conversation.scheduler = std::make_shared<testing::ManualScheduler>();
        conversation.languageChat = [&](llmGoal, const std::vector<llm::openai::ChatMessage>& messages,
                                        ChatItemStore&, const std::string& model, const std::string& key,
                                        ChatDisplay, const platform::CancellationToken&) {
            // Runs on askNative's worker thread. The test may read the record without a lock
            // because that worker is joined before the native returns.
            asked = Asked{model, key, messages.size()};
            return c.reply;
        };
        auto tab = testing::FakeTab::make(conversation);
        tab->setApiRequest(c.external);
        NativeServices services = servicesWith(nullptr, std::make_shared<platform::FakeClock>());
        services.actionManager = tab->actionManager();
        // Gives a different text for each provider, so a key sent to the wrong model shows up.
        // Both contain "secret", which the log check at the end of the loop looks for.
        services.modelKey = [](AskKey key) {
            return key == AskKey::anthropic ? "anthropic-secret" : "google-secret";
        };
        ScopedLoggerCapture log;
        const auto outcome = makeNativeFunctions(services).at("ask")(c.question);
        EXPECT_EQ(shownBy(outcome), c.expected);
        // Must stop the test on a mismatch, because the block below reads the expected record
        // whenever the chat was called.
        ASSERT_EQ(asked.has_value(), c.asked.has_value());
        if (asked) {
            EXPECT_EQ(asked->model, c.asked->model);
            EXPECT_EQ(asked->key, c.asked->key);
            EXPECT_EQ(asked->messageCount, c.asked->messageCount);
        }
        EXPECT_FALSE(log.contains("secret"));
    }
}

// Runs the same endless request twice, ended once by the time limit and once by the run's stop,
// and checks both the outcome and that the request was told to end.
TEST(ScriptNativesTest, AskGivesUpAtItsTimeOrOnCancellationAndEndsTheRequest) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "time limit");
        // Written on the worker thread and read by the test.
        std::atomic<bool> requestSawCancel{false};
        ConversationServices conversation;
        conversation.scheduler = std::make_shared<testing::ManualScheduler>();
        // Returns only when its token is cancelled. If askNative gave up without cancelling the
        // request, joining the worker would hang the test.
        conversation.languageChat =
            [&](llmGoal, const std::vector<llm::openai::ChatMessage>&, ChatItemStore&, const std::string&,
                const std::string&, ChatDisplay,
                const platform::CancellationToken& token) -> ServerResult<std::string> {
            while (!token.isCancelled())
                std::this_thread::sleep_for(1ms);
            requestSawCancel = true;
            return std::unexpected(LLMError::unknownError("cancelled"));
        };
        auto tab = testing::FakeTab::make(conversation);
        platform::CancellationSource session;
        NativeServices services = servicesWith(nullptr, std::make_shared<platform::FakeClock>());
        services.actionManager = tab->actionManager();
        services.token = session.token();
        // One way out is open in each pass: 20 ms without a stop, or a stop after 20 ms with an
        // hour left on the limit.
        services.askTimeout = cancel ? 1h : 20ms;
        // Declared outside the if, so the thread runs beside the call below and is joined at the
        // end of the pass. Left empty, it has nothing to join.
        std::jthread stopper;
        if (cancel)
            stopper = std::jthread([&] {
                std::this_thread::sleep_for(20ms);
                session.cancel();
            });
        const auto outcome = askNative(Value("q"), services);
        // In both passes the chat ends with the same error. At the time limit that error is
        // reported as a failure; after a stop the run's token is checked first and the result is
        // canceled.
        EXPECT_EQ(outcome->result(), cancel ? OutcomeType::canceled : OutcomeType::failure);
        // Needs no waiting, since the chat has returned by the time askNative does.
        EXPECT_TRUE(requestSawCancel);
    }
}

} // namespace
} // namespace kv::app
