/*
 * Runs small JavaScript plans through a real PlanRunner whose surroundings are fakes, and compares
 * what comes out with fixed texts and counts. Each test builds a harness, which sets up the
 * runner's parts, and calls its run, which blocks until the plan and its queued actions are done.
 * The outcome is then read from the rendered result, the runner's state, the fake host's records
 * and, for output logged after the plan function has returned, the captured log. A test that runs
 * several plans on one harness does so because steps, the stop signal or late subtasks carry over
 * between runs. When a harness goes, it also checks that no scheduler slot is still taken.
 */
#include "app/agents/planner/PlanRunner.h"

#include "app/agents/system1/AgentChatItems.h"

#include "agent/Core/ReturnValueText.h"
#include "app/agents/planner/testing/FakePlanSubtaskHost.h"
#include "app/agents/runners/fake/FakeScriptTab.h"
#include "app/control/Scheduler.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace kv::app {
namespace {

using agent::OutcomeType;
using agent::OutcomeV2;
using agent::Value;
using llm::openai::ChatMessage;
using testing::FakePlanSubtaskHost;

// With browser false the runner gets no subtask host at all. parallelism is the number of slots of
// the fake host, which decides how many asynchronous subtasks work at once.
struct HarnessOptions {
    int maxSteps = 200;
    bool browser = true;
    PlanNesting nesting = PlanNesting::topLevel;
    int parallelism = 5;
};

// A plan runner over a fake conversation, a fake tab, a fake clock and natives that record their
// calls: `sleep` succeeds (and clears the run flag when the test asks, as Stop does), `scroll`
// fails on a non-object as the page-script controller does, `open` returns its argument, `press`
// returns nothing at all. The question service records its messages and answers "  forty-two \n".
struct PlanRunHarness {
    std::shared_ptr<testing::FakeTab> conversationTab;
    std::shared_ptr<testing::FakeScriptTab> tab = std::make_shared<testing::FakeScriptTab>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<FakePlanSubtaskHost> host;
    platform::CancellationSource session;
    std::mutex mutex;
    std::vector<std::string> called;
    std::vector<std::vector<ChatMessage>> questions;
    // Set by the test between runs and read by the `sleep` native during one. It clears only the
    // tab's run flag and leaves the session token alone, so the flag can be raised again for
    // another run.
    bool stopDuringSleep = false;
    std::unique_ptr<PlanRunner> runner;

    explicit PlanRunHarness(HarnessOptions options = {}) {
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        conversationTab = testing::FakeTab::make(services);
        // The runner takes a lowered run flag as a stop, and its natives would then throw
        // "Cancelled by user" from the start.
        tab->setRunning(true);
        // The host is made even when the runner does not receive it, because the destructor looks
        // at its scheduler in every test.
        host = std::make_shared<FakePlanSubtaskHost>(options.parallelism);
        PlanRunnerParts parts;
        parts.actionManager = conversationTab->actionManager();
        parts.tab = tab;
        parts.clock = clock;
        parts.token = session.token();
        parts.maxSteps = options.maxSteps;
        parts.nesting = options.nesting;
        // A fixed time text lets the test of `ask` compare the opening of the prompt word for
        // word.
        parts.now = [] { return std::string("2026-12-15 02:00:00 +0000"); };
        if (options.browser)
            parts.subtasks = host;
        parts.natives["sleep"] = record("sleep", [this](const Value& seconds) {
            if (seconds.kind() != Value::Kind::integer && seconds.kind() != Value::Kind::float64)
                return OutcomeV2::make(OutcomeType::failure, {"Error: 'time' is required in (seconds)"});
            // The flag falls after the argument check and the call still succeeds, so the stop has
            // to be noticed by whatever the runner does next, not through this result.
            if (stopDuringSleep)
                tab->setRunning(false);
            return OutcomeV2::make(OutcomeType::success);
        });
        parts.natives["scroll"] = record("scroll", [](const Value& delta) {
            if (!delta.dictionary())
                return OutcomeV2::make(OutcomeType::failure, {"Input " + agent::stringifyValue(delta) +
                                                              " is not a [String: Any] dictionary."});
            return OutcomeV2::make(OutcomeType::success);
        });
        parts.natives["open"] =
            record("open", [](const Value& url) { return OutcomeV2::make(OutcomeType::success, {}, url); });
        // A null outcome is a different case from a failed one: the runner must turn it into an
        // exception that says the result is nil.
        parts.natives["press"] = record("press", [](const Value&) { return agent::OutcomePtr(); });
        // None of these table entries may reach the script. The `ask` here would hide the runner's
        // own if it were installed, and no question would then arrive at the chat below.
        for (const char* hidden : {"click", "type", "setSlider", "ask"})
            parts.natives[hidden] =
                record(hidden, [](const Value&) { return OutcomeV2::make(OutcomeType::success); });
        parts.pageContent = [] {
            return OutcomeV2::make(OutcomeType::success, {}, Value(std::string("<page/>")));
        };
        parts.chat = [this](const std::vector<ChatMessage>& messages, const platform::CancellationToken&) {
            std::lock_guard lock(mutex);
            // The blanks and the line break around the answer are there to be trimmed: a plan that
            // returns the answer gives "forty-two".
            questions.push_back(messages);
            return ServerResult<std::string>(std::string("  forty-two \n"));
        };
        auto made = PlanRunner::create(std::move(parts));
        // The ASSERT macros return from the enclosing function and cannot be used in a
        // constructor, hence EXPECT.
        EXPECT_TRUE(made);
        runner = std::move(*made);
    }

    ~PlanRunHarness() {
        // The runner's destructor waits for subtasks that are still running. Looking at the slots
        // before that could count one that is about to be given back.
        runner.reset();
        // Every slot taken by a subtask was given back, on every path.
        EXPECT_EQ(host->scheduler().runningTasks(), 0);
    }

    NativeFunction record(std::string name, NativeFunction fn) {
        // The wrapper holds its own copies of name and fn, since both parameters are gone by the
        // time the script calls it. The lock ends before fn runs, so a native is free to take the
        // same mutex.
        return [this, name, fn](const Value& v) {
            {
                std::lock_guard lock(mutex);
                called.push_back(name);
            }
            return fn(v);
        };
    }

    std::string run(const std::string& plan) { return render(runner->run(plan)); }

    // The failure text without its column (which counts the wrapper's characters too).
    static std::string render(const PlanRunner::Result& result) {
        // A plan that returns nothing renders as "nil", and a number as its digits, so 6 * 7 gives
        // "42".
        if (result)
            return agent::stringifyValue(*result);
        const std::string text = result.error();
        const auto column = text.rfind(", column: ");
        return "failure: " + (column == std::string::npos ? text : text.substr(0, column));
    }
};

TEST(PlanRunnerTest, PlansAndTheirResults) {
    struct Case {
        const char* name;
        const char* plan;
        std::string expected;
        int errorLine;
    };
    // An empty expected text means that only the error line is compared, as for `null.x`, whose
    // message is the script engine's own wording. showhtml comes out undefined because the harness
    // puts no native of that name in the table.
    const Case cases[] = {
        {"no natives: the value comes back", "return 6 * 7;", "42", -1},
        {"a throw on line 1 is line 1", "throw new Error('boom');",
         "failure: Exception: Error: boom at line 1", 1},
        {"a throw on line 3 is line 3", "var a = 1;\nvar b = 2;\nnull.x;", "", 3},
        {"the hidden table natives are absent", "return typeof click + typeof type + typeof setSlider",
         "undefinedundefinedundefined", -1},
        {"the exposed primitives are there", "return typeof open + typeof scroll + typeof showhtml",
         "functionfunctionundefined", -1},
        {"console.log of a, undefined and b", "console.log('a', undefined, 'b'); return 1", "1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRunHarness h;
        const std::string result = h.run(c.plan);
        if (!c.expected.empty())
            EXPECT_EQ(result, c.expected);
        // The error line is -1 when nothing was thrown, and the success flag has to agree with it.
        EXPECT_EQ(h.runner->errorLineNumber(), c.errorLine);
        EXPECT_EQ(h.runner->executionSuccessful(), c.errorLine < 0);
        EXPECT_TRUE(h.runner->actionQueue().empty());
    }
}

TEST(PlanRunnerTest, TheStoredCodeKeepsPlanLineNAtIndexN) {
    PlanRunHarness h;
    h.run("var a = 1;\nreturn a;");
    EXPECT_EQ(h.runner->code(), "(function(){ \nvar a = 1;\nreturn a;\n})()");
    EXPECT_EQ(h.runner->plannerCode(), "var a = 1;\nreturn a;");
}

TEST(PlanRunnerTest, OneStepBudgetCoversEveryRunOfARunner) {
    // The first run spends all three steps, and the later runs find the same counter still at 3.
    // `open` adds no step of its own yet is refused too, so the primitives also look at the
    // budget.
    PlanRunHarness h({.maxSteps = 3});
    EXPECT_EQ(h.run("ask('a'); ask('b'); return ask('c');"), "forty-two");
    EXPECT_EQ(h.runner->step(), 3);
    for (const char* call :
         {"ask('d')", "pageContent()", "subtask('x', 'string')", "open('about:blank')", "goback()"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ(h.run(std::string(call) + ";"),
                  "failure: Exception: Error: Reached maximum number of steps. at line 1");
    }
    // The count stays at 3 because the budget is tested before the question is sent; likewise the
    // refused subtask never reaches the host.
    EXPECT_EQ(h.questions.size(), 3u);
    EXPECT_TRUE(h.host->executions().empty());
}

TEST(PlanRunnerTest, AStopDuringAPrimitiveEndsThePlanAndTheWait) {
    ScopedLoggerCapture capture;
    PlanRunHarness h;
    h.stopDuringSleep = true;
    const std::string result = h.run("sleep(2);\nconsole.log('after');\nreturn 1;");
    EXPECT_EQ(result, "failure: Exception: Error: Cancelled by user at line 2");
    EXPECT_TRUE(capture.contains("User requested cancel."));
    EXPECT_FALSE(capture.contains("console.log: after"));
}

TEST(PlanRunnerTest, PrimitiveResults) {
    struct Case {
        const char* plan;
        std::string expected;
    };
    // The failures show the outcome's kind first and its message on the next line. A success
    // without a value still gives the plan something whose length is 0. The row with an empty
    // expected text runs only for the step count.
    const Case cases[] = {
        {"return scroll(1)",
         "failure: Exception: Error: Primitive scroll outcome: failure. \nInput 1 is not a [String: Any] "
         "dictionary. at line 1"},
        {"return sleep('x')",
         "failure: Exception: Error: Primitive sleep outcome: failure. \nError: 'time' is required in "
         "(seconds) at line 1"},
        {"return press('Enter')",
         "failure: Exception: Error: Exception in primitive press: result is nil, not OutcomeV2 at line 1"},
        {"return open('http://127.0.0.1/')", "http://127.0.0.1/"},
        {"return sleep(1).length", "0"},
        {"sleep(1); return JSON.stringify(Object.keys(this))", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan);
        PlanRunHarness h;
        const std::string result = h.run(c.plan);
        if (!c.expected.empty())
            EXPECT_EQ(result, c.expected);
        EXPECT_EQ(h.runner->step(), 0); // primitives count no step
    }
}

TEST(PlanRunnerTest, AskTellsTheModelWhichCodeUsesTheAnswer) {
    PlanRunHarness h;
    const std::string plan = "var a = 1;\nvar b = 2;\nvar c = ask('Name it');\nconsole.log(c);\nreturn c;";
    EXPECT_EQ(h.run(plan), "forty-two");
    ASSERT_EQ(h.questions.size(), 1u);
    const auto& messages = h.questions[0];
    // The instructions come first and the question second. Both are indexed below, so a wrong
    // count must end the test here.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].text->starts_with(
        "I am Kevolta, a computer use agent that can browse the Internet. Now is 2026-12-15 02:00:00 +0000. "
        "My birthday is November 1, 2024."));
    // The marker is appended to the calling line, which is how the model can tell where its answer
    // enters the code.
    EXPECT_EQ(*messages[1].text,
              "Name it\nHere is downstream Javascript code that will use your output.  \n```javascript\n"
              "var c = ask('Name it'); // current line\nconsole.log(c);\nreturn c;\n```\n"
              "Make sure that your output is completely compatible with the downstream code.\n"
              "For example, if you produce JSON output, and the code assumes that the JSON has some keys or "
              "that some values are not nested dictionaries,\nyou need to ensure your output format allows "
              "the code to be run.");
    // One question costs one step, unlike a call of a primitive.
    EXPECT_EQ(h.runner->step(), 1);
}

TEST(PlanRunnerTest, AskArguments) {
    struct Case {
        const char* call;
        std::string expectedUser; // empty: the call throws expectedError
        std::string expectedError;
    };
    // A context object is used when it has both text and imageBase64, even an empty one; without
    // imageBase64 it is ignored and the prompt stands alone. A plain string is taken as the page
    // text. A missing prompt or an argument such as 7 throws before anything is asked.
    const Case cases[] = {
        {"ask({prompt: 'P', context: {text: 'T', imageBase64: ''}})", "P\nPage content:\nT", ""},
        {"ask({prompt: 'P', context: {text: 'T'}})", "P", ""},
        {"ask({prompt: 'P', context: 'T'})", "P\nPage content:\nT", ""},
        {"ask({context: 'T'})", "", "Cannot find prompt in argument"},
        {"ask(7)", "", "Wrong argument for ask"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        PlanRunHarness h;
        // On the plan's last line, so no code follows the answer.
        const std::string result = h.run(std::string("return ") + c.call);
        if (c.expectedUser.empty()) {
            // The error is searched for inside the result because the runner surrounds it with the
            // exception's name and the line number.
            EXPECT_NE(result.find(c.expectedError), std::string::npos) << result;
            EXPECT_TRUE(h.questions.empty());
            continue;
        }
        ASSERT_EQ(h.questions.size(), 1u);
        // The calling line is all the code there is to show, so it appears alone in the block,
        // with the marker after it.
        EXPECT_EQ(
            h.questions[0][1].text.value_or(""),
            c.expectedUser +
                "\nHere is downstream Javascript code that will use your output.  \n"
                "```javascript\nreturn " +
                c.call +
                " // current line\n```\nMake sure that your output is completely compatible with the "
                "downstream code.\nFor example, if you produce JSON output, and the code assumes that the "
                "JSON has some keys or that some values are not nested dictionaries,\nyou need to ensure "
                "your output format allows the code to be run.");
    }
}

TEST(PlanRunnerTest, TheTolerantJsonParse) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected; // JSON.stringify of the result
    };
    // Text between json tags is preferred to a fenced block, so the tagged 4 wins over the fenced
    // 3. The word json before the object may be followed by a blank but not by a colon. Text that
    // cannot be read yields null where the standard function would throw.
    const Case cases[] = {
        {"plain JSON", R"({"a": [1, 2]})", R"({"a":[1,2]})"},
        {"a key holding the letters json", R"({"jsonData": 1})", R"({"jsonData":1})"},
        {"the word json and a blank", R"(json {"a": 1})", R"({"a":1})"},
        {"json and a colon", R"(json: {"a": 1})", "null"},
        {"a fenced block with a language word", "Here:\n```json\n{\"a\": 2}\n```\nbye", R"({"a":2})"},
        {"tags win over a fence", "```\n{\"a\": 3}\n```\n<json>\n{\"a\": 4}\n</json>", R"({"a":4})"},
        {"a carriage return inside the JSON", "{\"a\":\r\n 5}", R"({"a":5})"},
        {"a carriage return around a fence", "Sure\r\n```json\n{\"a\": 6}\n```", R"({"a":6})"},
        {"quotes and backslashes", R"(<json>
{"q": "say \"hi\" \\ there"}
</json>)",
         R"({"q":"say \"hi\" \\ there"})"},
        {"not JSON at all", "no data here", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlanRunHarness h;
        // dump turns the text into a quoted literal that JavaScript reads back unchanged, with its
        // line breaks and quotes escaped, so the plan stays on one line. The outer JSON.stringify
        // removes spacing, which makes {"a": [1, 2]} comparable as {"a":[1,2]}.
        const std::string plan = "return JSON.stringify(JSON.parse(" + nlohmann::json(c.text).dump() + "));";
        EXPECT_EQ(h.run(plan), c.expected);
        // A text that does not parse is no failure of the plan.
        EXPECT_TRUE(h.runner->executionSuccessful());
    }
}

TEST(PlanRunnerTest, BlockingSubtaskOutcomes) {
    struct Case {
        OutcomeType result;
        std::string expected;
        bool completed;
        // The last two fields have defaults, so a row names them only when its message or its
        // failed subtask differs.
        std::string message = "last";
        bool failedSubtask = false;
    };
    const Case cases[] = {
        {OutcomeType::success, "found", true},
        {OutcomeType::canceled, "failure: Exception: Error: Canceled subtask: find it at line 1", false},
        {OutcomeType::timeout, "failure: Exception: Error: Timeout during subtask: find it at line 1", false},
        {OutcomeType::failure, "failure: Exception: Error: Failed to complete subtask: find it at line 1",
         false, "last", true},
        // The subtask's model could not be asked: the plan learns it, and no failed subtask is kept
        // for a replan.
        {OutcomeType::failure, "failure: Exception: Error: model failure in subtask: find it at line 1",
         false, modelFailureStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(agent::caseName(c.result)) + " " + c.message);
        PlanRunHarness h({.maxSteps = 50});
        h.host->setOwnTabExecutor([&](const SubtaskExecution& execution, const platform::CancellationToken&) {
            SubtaskExecutionResult result;
            // The value is attached to every outcome, so the rows that throw also show that the
            // runner hands it to the plan only on success.
            result.outcome = OutcomeV2::make(c.result, {c.message}, Value(std::string("found")));
            // The executor counts on from the step it is given and reports the total. Starting at
            // 0 it reports 7, which must become the runner's own count.
            result.step = execution.step + 7;
            result.screenshots.push_back(platform::Image(2, 2));
            // Both failure rows carry a failed subtask. The row with the model failure expects
            // none in the history, so it is the runner that has to drop it.
            if (c.result == OutcomeType::failure)
                result.failedSubtask = SubtaskOutcome{"find it", "click(1)", "failure", "no", "gone"};
            return result;
        });
        EXPECT_EQ(h.run("return subtask('find it', 'string');"), c.expected);
        EXPECT_EQ(h.runner->step(), 7);
        EXPECT_EQ(h.runner->subtaskScreenshots().size(), 1u);
        EXPECT_EQ(h.runner->subtaskHistory().completedSubtasks->count(), c.completed ? 1u : 0u);
        EXPECT_EQ(h.runner->subtaskHistory().failedSubtask.has_value(), c.failedSubtask);
        ASSERT_EQ(h.host->executions().size(), 1u);
        EXPECT_EQ(h.host->executions()[0].kind, SubtaskKind::blocking);
        // A blocking subtask is given the runner's own limit, here 50, and not the separate limit
        // for asynchronous ones.
        EXPECT_EQ(h.host->executions()[0].maxSteps, 50);
    }
}

TEST(PlanRunnerTest, WithoutABrowserThereAreNoSubtasks) {
    ScopedLoggerCapture capture;
    PlanRunHarness h({.browser = false});
    EXPECT_EQ(h.run("return typeof subtask + typeof swiftSubtask"), "undefinedundefined");
    // asyncSubtask itself still exists without a host. The native it relies on is missing, so the
    // plan sees a rejected promise with a ReferenceError and can handle it.
    h.run("asyncSubtask('x', 'string').catch(e => console.log('rejected ' + e.name));");
    EXPECT_TRUE(capture.contains("console.log: rejected ReferenceError"));
}

TEST(PlanRunnerTest, InsideASubtabSubtasksFailAtOnce) {
    ScopedLoggerCapture capture;
    PlanRunHarness h({.nesting = PlanNesting::subtab});
    // The blocking call throws at its line, while the asynchronous one below rejects its promise
    // with the same text.
    EXPECT_EQ(h.run("subtask('x', 'string')"),
              "failure: Exception: Error: Subtasks cannot start subtasks. at line 1");
    h.run("asyncSubtask('x', 'string').catch(e => console.log(e.message));");
    EXPECT_TRUE(capture.contains("console.log: Subtasks cannot start subtasks."));
    EXPECT_TRUE(h.host->executions().empty());
}

// ---- asynchronous subtasks

std::string numberedPlan(int count, const std::string& returnType = "string") {
    std::string plan = "const jobs = [];\n";
    for (int i = 0; i < count; ++i)
        plan += "jobs.push(asyncSubtask('task " + std::to_string(i) + "', '" + returnType + "'));\n";
    // The plan returns nothing, and the callback runs after the plan function has ended. The
    // answers are therefore found in the log and not in the result of the run.
    plan += "var out = null;\nPromise.all(jobs).then(v => { out = v; console.log(JSON.stringify(v)); });\n";
    return plan;
}

TEST(PlanRunnerTest, AsyncSubtasksStayWithinTheLimit) {
    // Both counts exceed the limit of 2, and with odd numbers one subtask is left over after the
    // pairs.
    for (int count : {5, 7}) {
        SCOPED_TRACE(count);
        ScopedLoggerCapture capture;
        PlanRunHarness h({.parallelism = 2});
        h.host->setSubtabExecutor([](const SubtaskExecution& execution, const platform::CancellationToken&) {
            // Long enough for the others to queue behind the limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return FakePlanSubtaskHost::succeed("done " + execution.query);
        });
        EXPECT_EQ(h.run(numberedPlan(count)), "nil");
        // Equality checks both sides: the limit is not passed, and the subtasks do overlap and are
        // not run one by one.
        EXPECT_EQ(h.host->peakRunning(), 2);
        EXPECT_EQ(h.host->executions().size(), static_cast<std::size_t>(count));
        EXPECT_EQ(h.runner->subtaskHistory().completedSubtasks->count(), static_cast<std::size_t>(count));
        EXPECT_TRUE(capture.contains("console.log: [\"done task 0\""));
        EXPECT_TRUE(h.runner->actionQueue().empty());
        for (const auto& execution : h.host->executions()) {
            EXPECT_EQ(execution.kind, SubtaskKind::asynchronous);
            // 30 is the default of asyncSubtaskMaxSteps; the runner's own limit of 200 is not
            // passed on.
            EXPECT_EQ(execution.maxSteps, 30);
            EXPECT_EQ(execution.mode, ControlMode::background);
        }
    }
}

TEST(PlanRunnerTest, TwoSubtasksWithTheSameTextCompleteSeparately) {
    ScopedLoggerCapture capture;
    // With one slot, the second subtask is still pending when the first completes. If the two
    // shared an entry in the action queue, the first would mark both as done and the wait could
    // end before Promise.all resolves.
    PlanRunHarness h({.parallelism = 1});
    h.host->setSubtabExecutor([](const SubtaskExecution&, const platform::CancellationToken&) {
        return FakePlanSubtaskHost::succeed("same");
    });
    h.run("Promise.all([asyncSubtask('same', 'string'), asyncSubtask('same', 'string')])\n"
          "    .then(v => console.log('both ' + v.length));");
    EXPECT_TRUE(capture.contains("console.log: both 2"));
    EXPECT_EQ(h.host->executions().size(), 2u);
}

TEST(PlanRunnerTest, AStopWhileWaitingForASlotResolvesEachWithAnEmptyText) {
    ScopedLoggerCapture capture;
    PlanRunHarness h({.parallelism = 1});
    std::atomic<bool> first{true};
    h.host->setSubtabExecutor([&](const SubtaskExecution&, const platform::CancellationToken& token) {
        // exchange returns true to one caller only, so a single executor performs the stop.
        if (first.exchange(false)) {
            // The user stops the agent while the others wait for the slot this one holds.
            h.tab->setRunning(false);
            // The token given to the executor descends from the session's, so the wait of up to 30
            // s on the next line ends at once.
            h.session.cancel();
            token.waitFor(std::chrono::seconds(30));
        }
        return FakePlanSubtaskHost::fail("User cancelled the subtask");
    });
    h.run(numberedPlan(4));
    // Of four subtasks, one held the only slot. The other three were stopped while waiting, so
    // they neither ran an executor nor opened a sub-tab.
    EXPECT_EQ(h.host->executions().size(), 1u);
    EXPECT_EQ(h.host->subtabsOpened(), 1);
}

TEST(PlanRunnerTest, AFailedSubtaskResolvesWithTheEmptyValueOfItsType) {
    struct Case {
        const char* returnType;
        const char* expected;
    };
    // The type names are matched exactly: "number" gives 0, while "Number" is not recognised and
    // falls back to the empty text. JSON.stringify keeps apart values that plain text would blur,
    // such as "" and [].
    const Case cases[] = {{"string", "\"\""},   {"[string]", "[]"}, {"number", "0"},   {"[number]", "[]"},
                          {"boolean", "false"}, {"object", "{}"},   {"Number", "\"\""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.returnType);
        ScopedLoggerCapture capture;
        PlanRunHarness h;
        h.host->setSubtabExecutor([](const SubtaskExecution&, const platform::CancellationToken&) {
            return FakePlanSubtaskHost::fail("could not");
        });
        h.run(std::string("asyncSubtask('t', '") + c.returnType +
              "').then(v => console.log('got ' + JSON.stringify(v)));");
        EXPECT_TRUE(capture.contains(std::string("console.log: got ") + c.expected));
        // The promise resolves normally, so this list is where the failure of the subtask remains
        // visible.
        EXPECT_EQ(h.runner->failedAsyncSubtasks(), std::vector<std::string>{"t"});
    }
}

TEST(PlanRunnerTest, AFailedSubtabIsReusedWithoutTheSettleWait) {
    PlanRunHarness h({.parallelism = 1});
    std::atomic<int> calls{0};
    h.host->setSubtabExecutor([&](const SubtaskExecution&, const platform::CancellationToken&) {
        return calls++ == 0 ? FakePlanSubtaskHost::fail("no") : FakePlanSubtaskHost::succeed("yes");
    });
    // 'b' is started from the callback of 'a', so it begins only when 'a' has failed and its
    // sub-tab is free. It is also queued while the run is already waiting, and that wait has to
    // cover it too.
    h.run("asyncSubtask('a', 'string').then(() => asyncSubtask('b', 'string'));");
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(h.host->subtabsOpened(), 1);
    const auto sleeps = h.clock->sleeps();
    // The 4 s settle wait belongs to a newly made sub-tab. Two subtasks with one such sleep show
    // that the second went without it; counting only sleeps of that length ignores other uses of
    // the clock.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::seconds(4)), 1);
}

TEST(PlanRunnerTest, SubtaskCards) {
    struct Case {
        std::string input;
        std::string title;
    };
    // These are the two sides of the limit: 100 characters stay whole, while 101 are cut to the
    // first 100 with three dots added.
    const Case cases[] = {{std::string(100, 'x'), std::string(100, 'x')},
                          {std::string(101, 'y'), std::string(100, 'y') + "..."}};
    for (const auto& c : cases) {
        PlanRunHarness h;
        h.host->setSubtabExecutor([](const SubtaskExecution&, const platform::CancellationToken&) {
            return FakePlanSubtaskHost::succeed("ok");
        });
        h.run("asyncSubtask('" + c.input + "', 'string');");
        ASSERT_EQ(h.host->cards().size(), 1u);
        EXPECT_EQ(h.host->cards()[0].title, c.title);
        EXPECT_EQ(h.host->cards()[0].actions, std::vector<std::string>{"Mission accomplished!"});
    }
}

TEST(PlanRunnerTest, TheFailureMessageGoesToInternalUsersUnlessTheUserCancelled) {
    struct Case {
        const char* last;
        bool internal;
        bool shown;
    };
    // The last row shows that the words "user cancelled" are found whatever their case, and that
    // they silence the message even for an internal user.
    const Case cases[] = {
        {"broken", true, true}, {"broken", false, false}, {"The USER CANCELLED it", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        PlanRunHarness h;
        h.host->setInternal(c.internal);
        h.host->setSubtabExecutor([&](const SubtaskExecution&, const platform::CancellationToken&) {
            return FakePlanSubtaskHost::fail(c.last);
        });
        h.run("asyncSubtask('t', 'string');");
        const auto messages = h.host->subtabMessages();
        const bool shown = std::find(messages.begin(), messages.end(),
                                     "I failed to complete the parallel subtask: t") != messages.end();
        EXPECT_EQ(shown, c.shown);
        // A sub-tab whose subtask failed is kept for reuse in all three cases, whether or not the
        // message was shown.
        EXPECT_EQ(h.host->reusableCount(), 1);
    }
}

TEST(PlanRunnerTest, AnEmptyInputOpensATabAndRunsNoExecutor) {
    ScopedLoggerCapture capture;
    PlanRunHarness h;
    // An empty input is a request for a tab only: the promise resolves with a fixed text although
    // no executor has produced an answer.
    h.run("asyncSubtask('', 'string').then(v => console.log(v));");
    EXPECT_TRUE(capture.contains("console.log: Opened a new tab."));
    EXPECT_TRUE(h.host->executions().empty());
    EXPECT_EQ(h.host->subtabsOpened(), 1);
}

TEST(PlanRunnerTest, NoSubtabResolvesWithTheEmptyValue) {
    ScopedLoggerCapture capture;
    PlanRunHarness h;
    h.host->setNoSubtabs();
    // Being unable to get a sub-tab is treated like a failed subtask. The promise resolves with
    // the 0 of its type, so the plan goes on and does not wait for ever.
    h.run("asyncSubtask('t', 'number').then(v => console.log('got ' + v));");
    EXPECT_TRUE(capture.contains("console.log: got 0"));
}

TEST(PlanRunnerTest, AnEntryLeftRunningEndsTheWaitAfterTheTimeLimit) {
    ScopedLoggerCapture capture;
    PlanRunHarness h;
    h.host->setSubtabExecutor([&](const SubtaskExecution&, const platform::CancellationToken& token) {
        // A minute passes on the clock every few real milliseconds; the executor never ends on its own,
        // the end of the wait stops it.
        for (int i = 0; i < 1000 && token.waitFor(std::chrono::milliseconds(5)); ++i)
            h.clock->advance(std::chrono::seconds(60));
        return FakePlanSubtaskHost::fail(token.isCancelled() ? "stopped" : "never stopped");
    });
    h.run("asyncSubtask('forever', 'string');");
    EXPECT_TRUE(capture.contains("Max time exceeded. Disengaging."));
    EXPECT_GE(h.clock->now() - platform::Clock::TimePoint{}, std::chrono::seconds(600));
}

TEST(PlanRunnerTest, AResolveOfAnEarlierRunIsDropped) {
    ScopedLoggerCapture capture;
    PlanRunHarness h;
    std::promise<void> release;
    // A shared future is used because the executor may be called for more than one subtask, and it
    // can be waited on repeatedly.
    auto released = release.get_future().share();
    h.host->setSubtabExecutor([&](const SubtaskExecution& execution, const platform::CancellationToken&) {
        if (execution.query == "slow")
            released.wait();
        return FakePlanSubtaskHost::succeed(execution.query);
    });
    // The first run gives up at once (a stop), leaving its subtask running.
    h.stopDuringSleep = true;
    // No native follows `sleep`, so it is the wait at the end of the run that notices the lowered
    // flag and gives up on the slow subtask.
    h.run("asyncSubtask('slow', 'string').then(v => console.log('late ' + v)); sleep(1);");
    h.stopDuringSleep = false;
    // The session token was never cancelled, so raising the flag again is enough for the same
    // runner to accept another run.
    h.tab->setRunning(true);
    // The slow executor ignores its token, so being cancelled with its run does not end it; it
    // goes on only from here. Its result then arrives for a run that is over, and the callback of
    // that run must not be called.
    release.set_value();
    h.run("asyncSubtask('quick', 'string').then(v => console.log('now ' + v));");
    EXPECT_TRUE(capture.contains("console.log: now quick"));
    EXPECT_FALSE(capture.contains("console.log: late slow"));
}

} // namespace
} // namespace kv::app
