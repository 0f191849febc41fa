/*
 * Runs small JavaScript programs through a real script context, with a fake tab, a fake clock and
 * simple natives around it, and checks the result text, the recorded steps, the natives reached
 * and the writes to the run flag. The natives run on the runner's script thread while the test
 * thread waits inside run(). When run() returns, the program is over and its step records have
 * been waited for, so the tests read the results straight away. Records and script globals outlast
 * a run, which is why the table tests make a fresh runner for each case.
 */
#include "app/agents/runners/JSAgentRunner.h"

#include "app/agents/runners/fake/FakeScriptTab.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "platform/core/MainActor.h"
#include "platform/core/fake/FakeClock.h"
#include "platform/script/ScriptEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::Value;

// The two parts of a Transition that the tests compare; the defaulted equality lets whole vectors
// of steps be checked with one EXPECT_EQ.
struct Step {
    std::string action;
    std::string outcome;
    bool operator==(const Step&) const = default;
};

std::vector<Step> steps(const JSAgentRunner& runner) {
    std::vector<Step> out;
    for (const auto& t : runner.trajectory())
        out.push_back({t.action, t.outcome});
    return out;
}

// A runner over a fake conversation tab, a fake script tab and natives that record their calls:
// `click` fails with the messages "a" and "b", `type` succeeds without a value, `press` returns
// its argument, `halt` clears the tab's run flag (as the stop control does) and succeeds.
struct ScriptRunHarness {
    std::shared_ptr<testing::FakeTab> conversationTab;
    std::shared_ptr<testing::FakeScriptTab> tab = std::make_shared<testing::FakeScriptTab>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    platform::CancellationSource session;
    std::vector<std::string> called;
    std::mutex calledMutex;
    // Declared last so that it is destroyed first: its natives capture `this` and use the tab, the
    // list of calls and the mutex above.
    std::unique_ptr<JSAgentRunner> runner;

    // Without a tab the runner gets none, but the member `tab` still exists, so a test can check
    // that nothing was written to it.
    explicit ScriptRunHarness(bool withTab = true) {
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        conversationTab = testing::FakeTab::make(services);
        JSAgentRunnerParts parts;
        parts.actionManager = conversationTab->actionManager();
        if (withTab)
            parts.tab = tab;
        parts.clock = clock;
        parts.token = session.token();
        // Two messages show which part reaches the script: the expected text "click: failure. \nb"
        // carries the second and not the first.
        parts.natives["click"] = record("click", [](const Value&) {
            return OutcomeV2::make(OutcomeType::failure, {"a", "b"});
        });
        parts.natives["type"] =
            record("type", [](const Value&) { return OutcomeV2::make(OutcomeType::success); });
        parts.natives["press"] =
            record("press", [](const Value& v) { return OutcomeV2::make(OutcomeType::success, {}, v); });
        // Clears the flag from inside a native, on the script thread. The run goes on until the
        // next native call finds the flag cleared and throws, so in "halt();\ntype('never')" only
        // halt is reached.
        parts.natives["halt"] = record("halt", [this](const Value&) {
            tab->setRunning(false);
            return OutcomeV2::make(OutcomeType::success);
        });
        parts.pageContent = [] { return OutcomeV2::make(OutcomeType::success, {}, Value("Done: 42")); };
        auto made = JSAgentRunner::create(std::move(parts));
        // EXPECT and not ASSERT, because ASSERT returns from the function with a value-less return
        // that a constructor does not allow.
        EXPECT_TRUE(made);
        runner = std::move(*made);
    }

    // Wraps a native so that its name is noted before it acts; a native that fails therefore
    // counts as called too. The lock covers only the list and is released before `fn` runs.
    NativeFunction record(std::string name, NativeFunction fn) {
        return [this, name, fn](const Value& v) {
            {
                std::lock_guard lock(calledMutex);
                called.push_back(name);
            }
            return fn(v);
        };
    }
};

TEST(JSAgentRunnerTest, ExceptionsAndTheNativeBridge) {
    struct Case {
        const char* name;
        const char* program;
        // Success: the rendered value; failure: the start of the exception text.
        bool succeeds;
        // On failure this is compared as a prefix, so a case can stop before the column, or before
        // the line where that is not the point.
        std::string text;
        int errorLine;
        // Empty where no native, log or page read got as far as a record: a plain throw, a syntax
        // error and the endless loop leave none, and neither does a halt that stops its own run.
        std::vector<Step> steps;
        std::vector<std::string> called;
    };
    // The actions are source lines taken as written, so "  press('k')" keeps its indent, and a
    // one-line program is its own action. A failed native leaves its record even when the script
    // catches the exception.
    const Case cases[] = {
        {"throw on the third line",
         "var a = 1;\nvar b = 2;\nthrow new Error('x');",
         false,
         "Exception: Error: x at line 2, column: ",
         3,
         {},
         {}},
        {"a failed native throws its failure text and leaves a failure record",
         "type('q');\nclick(5);",
         false,
         "Exception: Error: click: failure. \nb at line 1, column: ",
         2,
         {{"type('q');", "success"}, {"click(5);", "control_failure_click: failure. \nb"}},
         {"type", "click"}},
        {"a caught native failure lets the program go on",
         "try { click(1) } catch (e) { return e.message }",
         true,
         "click: failure. \nb",
         -1,
         {{"try { click(1) } catch (e) { return e.message }", "control_failure_click: failure. \nb"}},
         {"click"}},
        {"syntax error",
         "let x = ;",
         false,
         "Exception: SyntaxError: Unexpected token ';' at line 0",
         1,
         {},
         {}},
        {"thrown string", "throw 'plain'", false, "Exception: plain at line ", -2, {}, {}},
        {"success without a value gives an empty array",
         "return type('hi')",
         true,
         "[]",
         -1,
         {{"return type('hi')", "success"}},
         {"type"}},
        {"a native's value comes back",
         "return press({k: [1, 'x']}).k[1]",
         true,
         "x",
         -1,
         {{"return press({k: [1, 'x']}).k[1]", "success"}},
         {"press"}},
        {"the calling line of each action",
         "console.log('a', 1, undefined)\n  press('k')\nreturn pageContent()",
         true,
         "Done: 42",
         -1,
         {{"console.log('a', 1, undefined)", "success"},
          {"  press('k')", "success"},
          {"return pageContent()", "success"}},
         {"press"}},
        {"a program that replaces Error still has its lines named",
         "Error = null;\nreturn press('k')",
         true,
         "k",
         -1,
         {{"return press('k')", "success"}},
         {"press"}},
        {"a stop during a native ends the program before the next",
         "halt();\ntype('never')",
         false,
         "Exception: Error: cancelled by request at line 0",
         1,
         {},
         {"halt"}},
        {"a runaway loop is cut by the watchdog",
         "while (true) {}",
         false,
         "Exception: script time limit exceeded",
         -2,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, because globals last in a context: after "Error = null" a
        // later case on the same runner would find no Error either.
        ScriptRunHarness h;
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = h.runner->run(c.program);
        // A runaway loop is cut, not run forever; the bound leaves room for a loaded machine (how
        // soon the watchdog cuts is a matter for the benchmarks).
        EXPECT_LT(std::chrono::steady_clock::now() - started,
                  platform::scriptWatchdog() + std::chrono::seconds(30));
        if (c.succeeds) {
            ASSERT_TRUE(outcome) << outcome.error();
            EXPECT_EQ(*outcome, c.text);
            EXPECT_TRUE(h.runner->executionSuccessful());
        } else {
            ASSERT_FALSE(outcome) << *outcome;
            EXPECT_EQ(outcome.error().substr(0, c.text.size()), c.text) << outcome.error();
            EXPECT_FALSE(h.runner->executionSuccessful());
            // exceptionMessage() is an optional, so this also fails when no message was stored.
            EXPECT_EQ(h.runner->exceptionMessage(), outcome.error());
        }
        if (c.errorLine != -2) {
            EXPECT_EQ(h.runner->errorLineNumber(), c.errorLine);
        }
        // The steps, the calls and the flag writes are read before the follow-up run below, as the
        // runner keeps its records and that run would add a second true and false.
        EXPECT_EQ(steps(*h.runner), c.steps);
        EXPECT_EQ(h.called, c.called);
        // The tab's run flag is set for the run and cleared after it, whatever the program did.
        EXPECT_EQ(h.tab->runFlagWrites(), (std::vector<bool>{true, false}));
        EXPECT_FALSE(h.runner->isRunning());
        // After any failure, including the watchdog's, the context serves the next run.
        const auto next = h.runner->run("return 6 * 7");
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, "42");
    }
}

TEST(JSAgentRunnerTest, TheStoredCodeNumbersTheProgramLinesFromOne) {
    ScriptRunHarness h;
    ASSERT_TRUE(h.runner->run("type(1)\ntype(2)"));
    // The opening of the wrapper takes a line of its own, so in the code split at line breaks
    // type(1) has index 1 and type(2) index 2. The closing part also starts on a new line, so a
    // program that ends in a // comment cannot swallow it.
    EXPECT_EQ(h.runner->code(), "(function(){ \ntype(1)\ntype(2)\n})()");
}

TEST(JSAgentRunnerTest, GlobalsAndUndeclaredVariablesLastAcrossRunsButDeclarationsDoNot) {
    ScriptRunHarness h;
    // Assigning to the undeclared `counter` makes a global, which the next run raises from 41 to
    // 42. `local` and `helper` belong to the wrapper function and end with it, so typeof gives
    // "undefined" for both.
    ASSERT_TRUE(h.runner->run("counter = 41; let local = 1; function helper() { return 'h' }"));
    const auto second = h.runner->run("return [++counter, typeof local, typeof helper].join()");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, "42,undefined,undefined");
}

TEST(JSAgentRunnerTest, ACancelledSessionFailsAtOnceAndNeverSetsTheRunFlag) {
    ScriptRunHarness h;
    h.session.cancel();
    const auto outcome = h.runner->run("type('x')");
    ASSERT_FALSE(outcome);
    // The bare text, without "Exception: ", since the program was never evaluated.
    EXPECT_EQ(outcome.error(), "cancelled by request");
    EXPECT_TRUE(h.tab->runFlagWrites().empty());
    EXPECT_TRUE(h.called.empty());
}

TEST(JSAgentRunnerTest, ARunUnderTheSessionsRunFlagLeavesItSetForTheAgentThatTakesOver) {
    ScriptRunHarness h;
    // Stands for a session that set the flag before the run. This call is not listed in
    // runFlagWrites(), which is why the list can be expected empty below.
    h.tab->setRunning(true);
    const auto outcome = h.runner->run("type('a'); throw new Error('no such button')");
    ASSERT_FALSE(outcome);
    // The flag is set, so the native's check lets type run; the run then fails by the program's
    // own error, and even so leaves the flag alone.
    EXPECT_EQ(h.called, (std::vector<std::string>{"type"}));
    EXPECT_TRUE(h.tab->runFlagWrites().empty());
    EXPECT_TRUE(h.tab->agentIsRunning());
}

TEST(JSAgentRunnerTest, AStopRequestLastsOnlyForTheRunItWasMadeIn) {
    ScriptRunHarness h;
    // Made while no program runs. If the request were kept, the call of type in the next run would
    // throw.
    h.runner->requestCancel();
    // Cleared when the next run starts.
    ASSERT_TRUE(h.runner->run("type('a')"));
    EXPECT_FALSE(h.runner->userRequestedCancel());
    EXPECT_EQ(h.called, (std::vector<std::string>{"type"}));
}

TEST(JSAgentRunnerTest, WithoutATabNativesRunAndNothingTouchesARunFlag) {
    ScriptRunHarness h(false);
    // With no tab there is no run flag to check, so the missing flag must not be taken for a stop.
    const auto outcome = h.runner->run("return press('p')");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, "p");
    EXPECT_TRUE(h.tab->runFlagWrites().empty());
}

TEST(JSAgentRunnerTest, SetTimeoutWaitsMicrosecondsAndCallsTheFunctionBeforeReturning) {
    struct Case {
        const char* delay;
        std::vector<platform::Clock::Duration> sleeps;
    };
    using std::chrono::microseconds;
    // Only a positive, finite number leads to a sleep: 1000 sleeps for 1000 microseconds, which is
    // one millisecond. Zero, negative, infinite and NaN delays, a missing value and a string of
    // digits are not slept for, yet the function is still called.
    const Case cases[] = {
        {"1000", {microseconds(1000)}},
        {"0", {}},
        {"-5", {}},
        {"Infinity", {}},
        {"NaN", {}},
        {"undefined", {}},
        {"'1000'", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delay);
        ScriptRunHarness h;
        // The program returns `hit` right after setTimeout, so "1" shows that the callback ran
        // inside the call. A timer that fires later, as in a web page, would give "0".
        const auto outcome = h.runner->run(std::string("var hit = 0; setTimeout(() => { hit = 1 }, ") +
                                           c.delay + "); return hit");
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(*outcome, "1");
        EXPECT_EQ(h.clock->sleeps(), c.sleeps);
    }
    // An error in the callback is thrown where setTimeout was called.
    ScriptRunHarness h;
    const auto thrown = h.runner->run("setTimeout(() => { throw new Error('late') }, 0)");
    ASSERT_FALSE(thrown);
    // 25 is the length of the expected text; the line and column after it are left out.
    EXPECT_EQ(thrown.error().substr(0, 25), "Exception: Error: late at");
}

TEST(JSAgentRunnerTest, ConsoleLogJoinsPresentArgumentsAndConsoleErrorOnlyPrints) {
    ScriptRunHarness h;
    ASSERT_TRUE(
        h.runner->run("console.log('a', 1)\nconsole.log(undefined, 'b')\nconsole.log()\nconsole.error('e')"));
    // An undefined argument is dropped, not printed, so (undefined, 'b') gives "b" without a
    // leading space. A call without arguments still adds an empty line.
    EXPECT_EQ(h.runner->outputMessage(), (std::vector<std::string>{"a 1", "b", ""}));
    // Four calls but three steps: console.error leaves neither a step nor an output line.
    EXPECT_EQ(steps(*h.runner).size(), 3u);
}

TEST(JSAgentRunnerTest, PageReadsAndSummariesReportFailuresAsScriptErrors) {
    struct Case {
        const char* name;
        agent::OutcomePtr page;
        // Null where the program does not ask a question; the prompt is then not checked either.
        agent::OutcomePtr answer;
        const char* program;
        std::string expected; // "ok:" + value or the start of the failure text
        // The record says "success" in all four cases, also where the call goes on to throw in the
        // script.
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"page text",
         OutcomeV2::make(OutcomeType::success, {}, Value("text")),
         nullptr,
         "return pageContent()",
         "ok:text",
         {{"return pageContent()", "success"}}},
        {"an unreadable page still leaves a record",
         OutcomeV2::make(OutcomeType::failure),
         nullptr,
         "pageContent()",
         "Exception: Error: Failed to get page content.",
         {{"pageContent()", "success"}}},
        {"summarize returns nothing to the script",
         OutcomeV2::make(OutcomeType::success, {}, Value("text")),
         OutcomeV2::make(OutcomeType::success, {}, Value("answer")),
         "return summarize('q')",
         "ok:",
         {{"return summarize('q')", "success"}}},
        {"summarize without an answer",
         OutcomeV2::make(OutcomeType::success, {}, Value("text")),
         OutcomeV2::make(OutcomeType::failure, {}, Value("replanning...")),
         "summarize('q')",
         "Exception: Error: Failed to get response by asking another LLM.",
         {{"summarize('q')", "success"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        auto conversationTab = testing::FakeTab::make(services);
        // Written by `ask` on the script thread and read after run() has returned. It is declared
        // before the runner so that it outlives the lambda that refers to it.
        std::string prompt;
        JSAgentRunnerParts parts;
        parts.actionManager = conversationTab->actionManager();
        parts.pageContent = [page = c.page] { return page; };
        parts.ask = [&prompt, answer = c.answer](const Value& question) {
            prompt = question.string() ? *question.string() : "";
            return answer;
        };
        auto runner = std::move(*JSAgentRunner::create(std::move(parts)));
        const auto outcome = runner->run(c.program);
        // Folds both results into one string; the "ok:" prefix keeps a returned value from being
        // mistaken for an error text.
        const std::string got = outcome ? "ok:" + *outcome : outcome.error();
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << got;
        EXPECT_EQ(steps(*runner), c.steps);
        if (c.answer) {
            // The wording is compared exactly, with its indents and the space at the end: "q" is
            // the argument of summarize and "text" is what the page read returned.
            EXPECT_EQ(
                prompt,
                "            respond to this question given the page content.\n\n            question: q"
                "\n\n            page content: text ");
        }
    }
}

TEST(JSAgentRunnerTest, RunningOnTheMainThreadIsRefused) {
    ScriptRunHarness h;
    // The statement runs in a child process, so adopting the thread as the main one does not carry
    // over to other tests. The last argument is a pattern that the child's error output has to
    // match.
    EXPECT_DEATH(
        {
            platform::MainActor::adoptCurrentThread();
            (void)h.runner->run("1");
        },
        "JSAgentRunner::run");
}

} // namespace
} // namespace kv::app
