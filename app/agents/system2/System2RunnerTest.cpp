/*
 * Runs short JavaScript programs through a real System2Runner with a fake tab, fake natives and a
 * fake question service, and compares the completion value or failure text with what is expected.
 * Most tests also check the step count. Each harness starts with its own runner, so counts and
 * records begin empty. The fakes are called from other threads than the test's, so their records
 * share one mutex, and the harness waits for unfinished questions before it goes away.
 */
#include "app/agents/system2/System2Runner.h"

#include "agent/Core/ReturnValueText.h"

#include "app/agents/runners/fake/FakeScriptTab.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::Value;
using llm::openai::ChatMessage;
using llm::openai::ContentPart;

// The defaults give a runner with no practical step limit, no program text for ask and a
// pageContent that finds no page.
struct System2HarnessOptions {
    int maxSteps = INT_MAX;
    std::optional<std::string> code;
    std::optional<System2PageSnapshot> page;
};

// A runner over a fake conversation, a fake tab and a fake controller's natives: `click` fails
// with the controller's messages "no element" and "id 99 unknown", `sleep` succeeds without a value,
// `press` returns its argument, `halt` clears the tab's run flag (as Stop does), `type` reports a
// wrong argument when it gets none. The question service records its messages and answers `reply`.
struct System2Harness {
    std::shared_ptr<testing::FakeTab> conversationTab;
    std::shared_ptr<testing::FakeScriptTab> tab = std::make_shared<testing::FakeScriptTab>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    // Its token is passed as the session's token, so cancel() here plays a stop from outside.
    platform::CancellationSource session;
    // Guards the records and the question counter, which the script thread and the question's
    // thread write.
    std::mutex mutex;
    std::vector<std::string> called;
    // A question is recorded when the service is about to answer, not when it arrives.
    std::vector<std::vector<ChatMessage>> questions;
    // The blanks and the newline around the words show that the program gets the trimmed text
    // "forty-two".
    ServerResult<std::string> reply = std::string("  forty-two \n");
    // Called without the mutex held and with the question's own token, so a test can block here
    // until that token is cancelled.
    std::function<void(const platform::CancellationToken&)> beforeReply;
    // A question the runner stopped waiting for still runs beside it; the harness outlives it.
    std::condition_variable questionEnded;
    int questionsRunning = 0;
    std::unique_ptr<System2Runner> runner;

    explicit System2Harness(System2HarnessOptions options = {}) {
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        conversationTab = testing::FakeTab::make(services);
        // The flag must be up before a run, or agentStopped() would report a stop and the first
        // shared native would throw.
        tab->setRunning(true);
        System2RunnerParts parts;
        parts.actionManager = conversationTab->actionManager();
        parts.tab = tab;
        parts.clock = clock;
        parts.token = session.token();
        parts.maxSteps = options.maxSteps;
        parts.code = options.code;
        // A fixed time lets a test compare the whole system message.
        parts.now = [] { return std::string("2026-12-15 02:00:00 +0000"); };
        parts.natives["click"] = record("click", [](const Value&) {
            return OutcomeV2::make(OutcomeType::failure, {"no element", "id 99 unknown"});
        });
        parts.natives["sleep"] =
            record("sleep", [](const Value&) { return OutcomeV2::make(OutcomeType::success); });
        parts.natives["press"] =
            record("press", [](const Value& v) { return OutcomeV2::make(OutcomeType::success, {}, v); });
        parts.natives["type"] = record("type", [](const Value& v) {
            // type() without an argument arrives as a value that holds no string, which leads to
            // the wrongState outcome.
            if (!v.string())
                return OutcomeV2::make(OutcomeType::wrongState, {"Wrong argument for type"});
            return OutcomeV2::make(OutcomeType::success);
        });
        // Lowers only the tab's flag and leaves the session token alone, so it exercises the
        // second half of agentStopped().
        parts.natives["halt"] = record("halt", [this](const Value&) {
            tab->setRunning(false);
            return OutcomeV2::make(OutcomeType::success);
        });
        // Recorded under a name of its own, so a call that reached this native and not the
        // runner's ask would show up in called.
        parts.natives["ask"] =
            record("shared ask", [](const Value&) { return OutcomeV2::make(OutcomeType::success); });
        parts.pageSnapshot = [page = options.page] { return page; };
        parts.chat = [this](const std::vector<ChatMessage>& messages,
                            const platform::CancellationToken& token) {
            {
                // Locked in a scope of its own because beforeReply may block for long, and the
                // same mutex is taken again below.
                std::lock_guard lock(mutex);
                ++questionsRunning;
            }
            // Counting down in a destructor covers an exception from beforeReply as well as a
            // normal return.
            struct Ended {
                System2Harness& h;
                ~Ended() {
                    std::lock_guard lock(h.mutex);
                    --h.questionsRunning;
                    // Notified while the mutex is held: the waiting destructor can't go on, and
                    // destroy the condition variable, before this call has returned.
                    h.questionEnded.notify_all();
                }
            } ended{*this};
            if (beforeReply)
                beforeReply(token);
            // Declared after ended, so it is released first. The other way round, the destructor
            // of ended would try to lock a mutex this thread already holds.
            std::lock_guard lock(mutex);
            questions.push_back(messages);
            return reply;
        };
        auto made = System2Runner::create(std::move(parts));
        EXPECT_TRUE(made);
        runner = std::move(*made);
    }

    // The runner goes first, which ends the script thread and with it the source of new questions.
    // Questions still running use this harness, so the wait must finish before its members are
    // destroyed.
    ~System2Harness() {
        runner.reset();
        std::unique_lock lock(mutex);
        questionEnded.wait(lock, [this] { return questionsRunning == 0; });
    }

    // Notes the name before calling the native, so a native that fails is listed too. The lock is
    // dropped before the call.
    NativeFunction record(std::string name, NativeFunction fn) {
        return [this, name, fn](const Value& v) {
            {
                std::lock_guard lock(mutex);
                called.push_back(name);
            }
            return fn(v);
        };
    }
};

// Puts both ends of a run into one text, so a table needs a single expected field: "2" for a
// value, "failure: ..." for an error.
std::string render(const System2Runner::Result& result) {
    return result ? agent::stringifyValue(*result) : "failure: " + result.error();
}

// Covers how values, throws and stops come out of run, along with the natives that were reached
// and the steps they cost.
TEST(System2RunnerTest, ProgramsAndTheirResults) {
    struct Case {
        const char* name;
        const char* program;
        std::string expected;
        std::vector<std::string> called;
        int steps;
    };
    // With halt() followed by sleep(1), halt runs and counts one step, then sleep is refused
    // before it is recorded or counted, which gives {"halt"} and 1. The press case sends an object
    // to the native and back, so it covers both directions of the value conversion.
    const Case cases[] = {
        {"no return succeeds with undefined", "var a = 1;", agent::stringifyValue(Value()), {}, 0},
        {"a completion value comes back", "return press({k: [1, 'x']}).k[1]", "x", {"press"}, 1},
        {"an unknown id makes click throw the controller's last message",
         "click(99)",
         "failure: Error: click: failure. \nid 99 unknown",
         {"click"},
         1},
        {"a caught failure lets the program go on",
         "try { click(1) } catch (e) { return e.message }",
         "click: failure. \nid 99 unknown",
         {"click"},
         1},
        {"success without a value gives an empty array",
         "return JSON.stringify(sleep(1))",
         "[]",
         {"sleep"},
         1},
        {"a native called without an argument reports its wrong argument",
         "type()",
         "failure: Error: type: wrongState. \nWrong argument for type",
         {"type"},
         1},
        {"the shared ask is replaced by the runner's own", "return typeof ask", "function", {}, 0},
        {"a stop makes the next native throw",
         "halt();\nsleep(1)",
         "failure: Error: cancelled by request",
         {"halt"},
         1},
        {"ask after a stop disengages",
         "halt();\nask('q')",
         "failure: Disengaged agent per user request.",
         {"halt"},
         1},
        {"a caught stop in ask still disengages",
         "halt();\ntry { ask('q') } catch (e) {}\nreturn 1",
         "failure: Disengaged agent per user request.",
         {"halt"},
         1},
        {"syntax error", "let x = ;", "failure: SyntaxError: Unexpected token ';'", {}, 0},
        {"console.log without arguments", "console.log(); return 2", "2", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        System2Harness h;
        const auto result = h.runner->run(c.program);
        const std::string text = render(result);
        // Only the beginning is compared, so the engine may add to its error text. The whole text
        // is printed on a mismatch.
        EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
        EXPECT_EQ(h.called, c.called);
        EXPECT_EQ(h.runner->step(), c.steps);
        // The run flag is cleared after every run, whatever its end.
        EXPECT_FALSE(h.runner->isRunning());
    }
}

// Counts calls of sleep against the limit, at its edge, far below it and with a limit of zero.
TEST(System2RunnerTest, TheStepLimitStopsTheCountedNatives) {
    struct Case {
        int maxSteps;
        int calls;
        std::string expected;
    };
    // In the second case 200 calls bring the counter to 200, and the 201st finds it at the limit
    // and throws. In the last case the very first call does.
    const Case cases[] = {
        {200, 200, "200"},
        {200, 201, "failure: Error: Reached maximum number of steps."},
        {INT_MAX, 250, "250"},
        {0, 1, "failure: Error: Reached maximum number of steps."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxSteps);
        SCOPED_TRACE(c.calls);
        System2Harness h({.maxSteps = c.maxSteps});
        // The program returns how many calls came back, so a run that stays within its limit must
        // return exactly the number asked for.
        const auto result = h.runner->run("var n = 0; for (var i = 0; i < " + std::to_string(c.calls) +
                                          "; ++i) { sleep(0); ++n } return n");
        EXPECT_EQ(render(result), c.expected);
        // A refused call adds no step: 201 calls under a limit of 200 give 200, and one call under
        // a limit of 0 gives 0.
        EXPECT_EQ(h.runner->step(), std::min(c.calls, c.maxSteps));
    }
}

TEST(System2RunnerTest, ConsoleLogShowsItsTextAndRecordsIt) {
    // Set up before the run so that the debug lines written during it are caught.
    ScopedLoggerCapture capture;
    System2Harness h;
    ASSERT_TRUE(h.runner->run("console.log(); console.log('a', 1, undefined, {})"));
    const auto lines = capture.texts(LogLevel::debug);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "console.log: "), lines.end());
    // The undefined argument leaves neither a word nor a second blank between 1 and the object.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "console.log: a 1 [object Object]"), lines.end());
}

// Flattens a message into one text whose form shows its kind: "text:..." for a plain message,
// "[text:...][image:...]" for one made of parts.
std::string partsText(const ChatMessage& message) {
    if (message.text)
        return "text:" + *message.text;
    std::string out;
    for (const auto& part : message.parts.value_or(std::vector<ContentPart>{}))
        out +=
            (part.type == ContentPart::Type::text ? "[text:" + part.text : "[image:" + part.imageUrl) + "]";
    return out;
}

TEST(System2RunnerTest, AskBuildsItsQuestionFromTheArgument) {
    // A tiny but real image, so that compression has something to encode and the question carries
    // an image part.
    const System2PageSnapshot page{"<tree/>", platform::Image(4, 3)};
    // The sentence ask appends, followed by the program text the harness is given below.
    const std::string codeTail =
        "\n\nYour answer will be used by the following Javascript code (the lines after the 'ask' function "
        "call), "
        "so make sure that your output format is compatible with it:\nvar n = ask(x)";
    struct Case {
        const char* name;
        const char* program;
        // The user message; empty when no question may be sent.
        std::string user;
        std::string expected;
        int steps;
    };
    // The page case costs two steps, one for pageContent and one for ask. Its expected text stops
    // after "base64," so the encoded bytes don't matter. The refused arguments cost no step, as
    // they throw before a question is sent.
    const Case cases[] = {
        {"a plain string", "return ask('What number?')", "text:What number?", "forty-two", 1},
        {"an object whose context is the page", "return ask({prompt: 'What?', context: pageContent()})",
         "[text:What?\nPage content:\n<tree/>" + codeTail + "][image:data:image/jpeg;base64,", "forty-two",
         2},
        {"a page context without an image is plain text",
         "return ask({prompt: 'What?', context: {text: 'T', imageBase64: ''}})",
         "text:What?\nPage content:\nT" + codeTail, "forty-two", 1},
        {"a string context carries no program", "return ask({prompt: 'What?', context: 'the page'})",
         "text:What?\nPage content:\nthe page", "forty-two", 1},
        {"a context object lacking a part is left out", "return ask({prompt: 'What?', context: {text: 'T'}})",
         "text:What?", "forty-two", 1},
        {"no prompt", "ask({context: 'x'})", "", "failure: Error: Cannot find prompt in argument", 0},
        {"a number", "ask(7)", "", "failure: Error: Wrong argument for ask", 0},
        {"no argument", "ask()", "", "failure: Error: Wrong argument for ask", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        System2Harness h({.code = std::string("var n = ask(x)"), .page = page});
        const auto result = h.runner->run(c.program);
        EXPECT_EQ(render(result), c.expected);
        EXPECT_EQ(h.runner->step(), c.steps);
        // An empty expectation marks a refused argument, for which the service must not have been
        // called at all.
        if (c.user.empty()) {
            EXPECT_TRUE(h.questions.empty());
            continue;
        }
        // ASSERT and not EXPECT, since front() on an empty list would be undefined behaviour. The
        // size check below protects messages[1] in the same way.
        ASSERT_EQ(h.questions.size(), 1u);
        const auto& messages = h.questions.front();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].role, llm::openai::Role::system);
        EXPECT_EQ(
            *messages[0].text,
            "I am Kevolta, a computer use agent that can browse the Internet. Now is 2026-12-15 02:00:00 "
            "+0000. "
            "My birthday is November 1, 2024. User asks me questions and I need you to provide a response "
            "pretending you were me, without prefacing or meta-commentary.");
        const std::string user = partsText(messages[1]);
        // Compared only over the expected length, because the image data that follows is not
        // spelled out in the table.
        EXPECT_EQ(user.substr(0, c.user.size()), c.user);
    }
}

// The program marks the two paths with different words, so an error text returned as an ordinary
// answer would read "answer: ..." and fail the test. The step is counted although the service
// failed.
TEST(System2RunnerTest, AskThrowsTheServiceFailureInsteadOfAnsweringWithIt) {
    System2Harness h;
    h.reply = std::unexpected(LLMError::noResponse());
    const auto result =
        h.runner->run("try { return 'answer: ' + ask('q'); } catch (e) { return 'threw: ' + e.message; }");
    ASSERT_TRUE(result);
    EXPECT_EQ(render(result), "threw: " + LLMError::noResponse().description());
    EXPECT_EQ(h.runner->step(), 1);
}

TEST(System2RunnerTest, AStopEndsTheWaitForAnAnswer) {
    System2Harness h;
    // The user stops the agent while the service has not answered; the question ends with the stop.
    h.beforeReply = [&h](const platform::CancellationToken& token) {
        // The stop comes when ask has already passed its own stop check and is waiting. That is
        // why the program sees a thrown service error and run does not report the disengaged text.
        h.session.cancel();
        // Leaves the loop only when the question's own token is cancelled. If the stop did not
        // reach the question, the test would hang here.
        while (!token.isCancelled())
            token.waitFor(std::chrono::milliseconds(10));
    };
    EXPECT_EQ(render(h.runner->run("try { return ask('q'); } catch (e) { return 'threw: ' + e.message; }")),
              "threw: Language server error.");
    // A question that was stopped leaves no reply behind, although the fake service still returns
    // one afterwards.
    EXPECT_FALSE(h.runner->output());
}

TEST(System2RunnerTest, PageContentWithoutAPageIsAnEmptyTextAndCountsNoStep) {
    System2Harness h;
    // The strict comparison tells an empty string from undefined and from an object with empty
    // fields.
    const auto result = h.runner->run("return pageContent() === '' ? 'empty' : 'other'");
    EXPECT_EQ(render(result), "empty");
    EXPECT_EQ(h.runner->step(), 0);
}

// The harness passes no memory, so this runs on the inactive one the constructor puts in. The
// brackets make an empty string visible; undefined would read "[undefined]".
TEST(System2RunnerTest, WorkingMemoryWithoutPagesIsEmpty) {
    System2Harness h;
    EXPECT_EQ(render(h.runner->run("return '[' + workingMemory() + ']'")), "[]");
}

} // namespace
} // namespace kv::app
