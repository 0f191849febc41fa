/*
 * Runs short scripts through JSActionRunner and compares the value or error text that comes back.
 * The larger tests are tables of cases: a loop builds a new runner for each case, since a runner
 * serves one program, and labels its checks with the case name. Fakes and recorders are declared
 * before the runner, because its callbacks point back at them, and they are read after run has
 * returned. The last test instead runs the program on a second thread, so that the test thread
 * stays free to iterate the GLib main loop.
 */
#include "agent/Experimental/JSActionRunner.h"

#include "platform/core/MainActor.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace kv::agent {
namespace {

using platform::ScriptValue;

// A primitive table whose entries record their calls and answer as scripted.
struct RecordingPrimitives {
    // Guards calls, because the primitives run on the runner's worker and not on the test's
    // thread.
    std::mutex mutex;
    std::vector<std::pair<std::string, Dictionary>> calls;

    // Wraps an answer so that the call is recorded first. The returned function keeps a pointer to
    // this object, so the object has to outlive every table made from it and must not be moved.
    PrimitiveAction answering(std::string name,
                              std::function<std::optional<Value>(const Dictionary&)> answer) {
        return [this, name, answer](const Dictionary& arguments) {
            {
                // The inner scope releases the lock before the answer is computed, so an answer
                // never runs with the mutex held.
                std::lock_guard lock(mutex);
                calls.emplace_back(name, arguments);
            }
            return answer(arguments);
        };
    }

    // Each entry stands for one kind of result that the runner has to translate: success with and
    // without a value, a failing outcome, a bare value and no result at all.
    PrimitiveTable table() {
        PrimitiveTable table;
        table["click"] = answering(
            "click", [](const Dictionary&) { return Value(OutcomeV2::make(OutcomeType::success)); });
        table["Done"] = answering("Done", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::success, {"Subtask is done."}));
        });
        table["valued"] = answering("valued", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::success, {}, Value("Pressed 2 times")));
        });
        // Two messages, so that a test can tell which one ends the error text: it is the last,
        // "b".
        table["failing"] = answering("failing", [](const Dictionary&) {
            return Value(OutcomeV2::make(OutcomeType::failure, {"a", "b"}));
        });
        table["wrong"] = answering(
            "wrong", [](const Dictionary&) { return Value(OutcomeV2::make(OutcomeType::wrongState, {})); });
        // A bare string is accepted as the script value, while the bare number below is refused
        // like a missing result.
        table["text"] = answering("text", [](const Dictionary&) { return Value("plain"); });
        // Spelled as an optional, because a lambda's return type is deduced and this one has no
        // Value to give.
        table["nothing"] = answering("nothing", [](const Dictionary&) { return std::optional<Value>(); });
        table["number"] = answering("number", [](const Dictionary&) { return Value(3.5); });
        return table;
    }
};

// One program with its starting conditions and expected end. Fields left out of a designated
// initializer keep these defaults, so a case names just what matters to it.
struct RunnerCase {
    const char* name;
    const char* code;
    int step = 0;
    int maxSteps = 15;
    // Cancels the token before the runner is built, so the first primitive call already finds it
    // cancelled.
    bool cancelled = false;
    // Expected: the value's JSON-like text on success, or a text the error contains (ending with it when
    // errorEndsWith).
    std::optional<ScriptValue> value;
    // Non-null means that the run has to fail; value is then not looked at.
    const char* error = nullptr;
    bool errorEndsWith = false;
    // Negative means that the count is not checked. Zero can't serve for that, because some cases
    // expect exactly 0 steps.
    int stepAfter = -1;
};

// Runs one case and checks the step count and the success flag here, while the runner still
// exists; the caller compares the returned value or error.
JSActionRunner::Result runWith(const RunnerCase& c, RecordingPrimitives& fake) {
    platform::CancellationSource source;
    if (c.cancelled)
        source.cancel();
    JSActionRunner runner(
        {.primitives = fake.table(), .cancellation = source.token(), .step = c.step, .maxSteps = c.maxSteps});
    auto result = runner.run(c.code);
    if (c.stepAfter >= 0) {
        EXPECT_EQ(runner.step(), c.stepAfter) << c.name;
    }
    // The flag must agree with the result in failing cases too, so this is checked for every case.
    EXPECT_EQ(runner.executionSuccessful(), result.has_value()) << c.name;
    return result;
}

TEST(JSActionRunnerTest, ProgramsGiveTheirOutcomes) {
    // The step numbers show what counts. With step 13 and maxSteps 15, two clicks raise the count
    // to 15 and the third throws, leaving it at 15. A primitive that fails still counts its step,
    // whereas one refused by cancellation does not, hence 0 there.
    const RunnerCase cases[] = {
        {.name = "value", .code = "return 1+1", .value = ScriptValue(2.0)},
        {.name = "no return value", .code = "let a = 1;", .value = std::nullopt, .stepAfter = 0},
        {.name = "thrown error",
         .code = "throw new Error('boom')",
         .error = "Error: boom",
         .errorEndsWith = true},
        {.name = "success without value gives an empty array",
         .code = "return click({id: 3})",
         .value = ScriptValue(platform::ScriptArray{}),
         .stepAfter = 1},
        {.name = "success with value", .code = "return valued({})", .value = ScriptValue("Pressed 2 times")},
        {.name = "text result", .code = "return text({})", .value = ScriptValue("plain")},
        {.name = "failure names the primitive and ends in the last message",
         .code = "failing({}); return 1",
         .error = "failing: failure. \nb",
         .errorEndsWith = true,
         .stepAfter = 1},
        {.name = "outcome kind without messages",
         .code = "wrong({})",
         .error = "wrong: wrongState. \n",
         .errorEndsWith = true},
        {.name = "failure caught by the program",
         .code = "try { failing({}) } catch (e) { return e.message }",
         .value = ScriptValue("failing: failure. \nb")},
        {.name = "nil result",
         .code = "nothing({})",
         .error = "Exception in KevoLang nothing: result is nil, not OutcomeV2"},
        {.name = "bare value result",
         .code = "number({})",
         .error = "Exception in KevoLang number: result is nil, not OutcomeV2"},
        {.name = "step limit refuses the call",
         .code = "click({id: 1}); return 1",
         .step = 15,
         .maxSteps = 15,
         .error = "Reached maximum number of steps.",
         .stepAfter = 15},
        {.name = "step limit reached inside the program",
         .code = "click({}); click({}); click({}); return 1",
         .step = 13,
         .maxSteps = 15,
         .error = "Reached maximum number of steps.",
         .stepAfter = 15},
        {.name = "cancelled run",
         .code = "click({}); return 1",
         .cancelled = true,
         .error = "cancelled by request",
         .stepAfter = 0},
        {.name = "syntax error", .code = "return (", .error = "SyntaxError"},
    };
    for (const auto& c : cases) {
        RecordingPrimitives fake;
        const auto result = runWith(c, fake);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            // The stricter form also proves that nothing follows the expected text, such as a
            // stack trace or a further message.
            if (c.errorEndsWith)
                EXPECT_TRUE(result.error().ends_with(c.error)) << c.name << ": " << result.error();
            else
                EXPECT_NE(result.error().find(c.error), std::string::npos)
                    << c.name << ": " << result.error();
        } else {
            // Has to be an ASSERT: the next line dereferences the result, which is undefined when
            // it holds an error.
            ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
            // The dereferenced result is itself an optional, so a program that returns nothing
            // matches a case whose value is nullopt.
            EXPECT_EQ(*result, c.value) << c.name;
        }
    }
}

// Script numbers are all of one type, yet id has to reach the primitive as int64_t while x,
// written as 1.5, stays a double.
TEST(JSActionRunnerTest, DeclaredIntegerArgumentsArriveAsIntegers) {
    RecordingPrimitives fake;
    JSActionRunner runner({.primitives = fake.table()});
    ASSERT_TRUE(runner.run("click({id: 12, x: 1.5, label: 'Submit'})").has_value());
    ASSERT_EQ(fake.calls.size(), 1u);
    const Dictionary& arguments = fake.calls[0].second;
    ASSERT_TRUE(arguments.find("id") && arguments.find("id")->get<int64_t>());
    EXPECT_EQ(*arguments.find("id")->get<int64_t>(), 12);
    EXPECT_TRUE(arguments.find("x")->get<double>());
    EXPECT_EQ(*arguments.find("label")->string(), "Submit");
}

// A model reply and a program that parses it. The program sees the reply as the constant `reply`,
// which the test loop declares in front of it.
struct JsonCase {
    const char* name;
    std::string text;
    std::string program; // evaluated with `reply` bound to the text
    ScriptValue expected;
    // When set, the run must end with an error that mentions SyntaxError, and expected is not
    // compared.
    bool fails = false;
};

TEST(JSActionRunnerTest, JsonParseDigsTheJsonOutOfReplies) {
    // In the case about closing a string literal, pasting the reply into script source could end
    // the literal early and run the assignment. A typeof of "undefined" shows that the reply was
    // parsed purely as data.
    const JsonCase cases[] = {
        {"json tag", "Here:\n<json>\n{\"a\": 1}\n</json>\nbye", "return JSON.parse(reply).a",
         ScriptValue(1.0)},
        {"fence with a language word", "text\n```json\n{\"a\": [1, 2]}\n```\n",
         "return JSON.parse(reply).a[1]", ScriptValue(2.0)},
        {"fence without a word", "```\n{\"b\": true}\n```", "return JSON.parse(reply).b", ScriptValue(true)},
        {"after the word json", "json   {\"c\": \"x\"}", "return JSON.parse(reply).c", ScriptValue("x")},
        {"CRLF between values", "{\"a\": 1,\r\n \"b\": 2}\r\n", "return JSON.parse(reply).b",
         ScriptValue(2.0)},
        {"quotes and backslashes survive", "{\"q\": \"say \\\"hi\\\" \\\\ there\"}",
         "return JSON.parse(reply).q", ScriptValue("say \"hi\" \\ there")},
        {"text that would close a string literal stays data",
         "{\"a\": \"\\\"); globalThis.injected = 1; (\\\"\"}",
         "JSON.parse(reply); return typeof globalThis.injected", ScriptValue("undefined")},
        {"not JSON gives null and fails the run", "no structure here",
         "const v = JSON.parse(reply); return v === null", ScriptValue(true), true},
    };
    for (const auto& c : cases) {
        // The reply reaches the program as a primitive's value, never as script source.
        JSActionRunner second({.primitives = {{"replyText", [text = c.text](const Dictionary&) {
                                                   return std::optional<Value>(Value(OutcomeV2::make(
                                                       OutcomeType::success, {}, Value(text))));
                                               }}}});
        // The line break keeps the declaration a statement of its own, ahead of whatever the
        // case's program starts with.
        const auto outcome = second.run("const reply = replyText({});\n" + c.program);
        if (c.fails) {
            ASSERT_FALSE(outcome.has_value()) << c.name;
            EXPECT_NE(outcome.error().find("SyntaxError"), std::string::npos)
                << c.name << ": " << outcome.error();
            continue;
        }
        ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error();
        EXPECT_EQ(*outcome, c.expected) << c.name;
    }
}

// A failed parse yields null instead of throwing, so the statements after it still run and log
// "after null". The error is kept all the same: the run reports failure although the program
// returned 5.
TEST(JSActionRunnerTest, JsonParseFailureLetsTheProgramGoOn) {
    std::vector<std::string> lines;
    JSActionRunner runner({.consoleLogCallBack = [&](const std::string& line) { lines.push_back(line); }});
    const auto result = runner.run("const v = JSON.parse('nope'); console.log('after', v); return 5");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(lines, std::vector<std::string>{"after null"});
}

struct ExtractCase {
    const char* name;
    const char* text;
    const char* expected;
};

// Shows the order of the rules. A tag wins even when a fence comes first in the text. In "```
// json" the space keeps the fence rule from matching, so the text after the word "json" is taken,
// closing backticks included. A fence with an empty body does match and gives "", without falling
// back to a later rule.
TEST(JSActionRunnerTest, ExtractJsonTextRules) {
    const ExtractCase cases[] = {
        {"tag wins over a fence", "```\n[1]\n```\n<json>\n[2]\n</json>", "[2]"},
        {"first fence", "```js\n{\"a\":1}\n```\n```\n{}\n```", "{\"a\":1}"},
        {"fence needs a line break after its word", "``` json\n{}\n```", "{}\n```"},
        {"empty fenced body", "```\n\n```", ""},
        {"word json", "the json: {}", ": {}"},
        {"whole text", "[1, 2]", "[1, 2]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JSActionRunner::extractJsonText(c.text), c.expected) << c.name;
}

// The eleventh argument is dropped. An undefined argument vanishes together with its separator,
// while null is printed, so the second line has four pieces from five arguments.
TEST(JSActionRunnerTest, ConsoleLogTakesTheFirstTenArguments) {
    std::vector<std::string> lines;
    JSActionRunner runner({.consoleLogCallBack = [&](const std::string& line) { lines.push_back(line); }});
    ASSERT_TRUE(
        runner.run("console.log(1,2,3,4,5,6,7,8,9,10,11); console.log('a', undefined, {b: 1}, [1,2], null)")
            .has_value());
    EXPECT_EQ(lines, (std::vector<std::string>{"1 2 3 4 5 6 7 8 9 10", "a [object Object] 1,2 null"}));
    // Logging is free: it takes nothing from the program's step budget.
    EXPECT_EQ(runner.step(), 0);
}

// Keeps a copy of the messages, since the callback receives them by reference.
struct AskRecord {
    std::vector<llm::openai::ChatMessage> messages;
};

// One form of the argument to `ask`, with the user message it must produce, or the error it must
// raise before the service is asked.
struct AskCase {
    const char* name;
    const char* code;
    // The user message: its text, and whether an image part follows.
    std::optional<std::string> userText;
    bool image = false;
    std::optional<ScriptValue> value;
    const char* error = nullptr;
};

TEST(JSActionRunnerTest, AskForms) {
    // The clock below is fixed at 1738332309 seconds, which is 2025-01-31 14:05:09 in UTC, so the
    // whole system message can be compared exactly.
    const std::string persona =
        "I am Kevolta, a computer use agent. Now is 2025-01-31 14:05:09 +0000. My birthday is November 1, "
        "2024. "
        "User asks me questions and I need you to provide a response pretending you were me, without "
        "prefacing or meta-commentary.";
    const std::string notice =
        "\n\nYour answer will be used by the following Javascript code (the lines after the "
        "'ask' function call), so make sure that your output format is compatible with it:\n";
    // The message ends with the program's own source, so these strings serve both as code and as
    // part of the expected text. They must outlive the table, which holds pointers into them.
    const std::string contextCode = "return ask({prompt: 'p', context: {text: 't', imageBase64: ''}})";
    const std::string imageCode = "return ask({prompt: 'p', context: {text: 't', imageBase64: 'QUJD'}})";
    // The context decides the message. An object with both keys adds the page text and the notice,
    // a plain string adds the page text alone, and an object lacking imageBase64 is ignored,
    // leaving just the prompt.
    const AskCase cases[] = {
        {"plain text", "return ask('What is 2+2?')", "What is 2+2?", false, ScriptValue("answer")},
        {"context object without image", contextCode.c_str(), "p\nPage content:\nt" + notice + contextCode,
         false, ScriptValue("answer")},
        {"context object with image", imageCode.c_str(), "p\nPage content:\nt" + notice + imageCode, true,
         ScriptValue("answer")},
        {"context text", "return ask({prompt: 'p', context: 'page'})", "p\nPage content:\npage", false,
         ScriptValue("answer")},
        {"context lacking a key", "return ask({prompt: 'p', context: {text: 't'}})", "p", false,
         ScriptValue("answer")},
        {"no prompt", "return ask({context: 'x'})", std::nullopt, false, std::nullopt,
         "Cannot find prompt in argument"},
        {"wrong argument", "return ask(5)", std::nullopt, false, std::nullopt, "Wrong argument for ask"},
    };
    for (const auto& c : cases) {
        std::vector<AskRecord> asked;
        JSActionRunner runner({.ask = [&](const std::vector<llm::openai::ChatMessage>& messages,
                                          const platform::CancellationToken&) -> llm::LLMResult<std::string> {
                                   asked.push_back({messages});
                                   // The spaces and line break around the word must be gone from
                                   // the script's value, which is compared with "answer".
                                   return std::string("  answer\n");
                               },
                               .now = [] { return std::chrono::system_clock::from_time_t(1738332309); }});
        const auto result = runner.run(c.code);
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
            // A bad argument is found before the service is called, so no request may have been
            // made.
            EXPECT_TRUE(asked.empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
        EXPECT_EQ(*result, c.value) << c.name;
        EXPECT_EQ(runner.step(), 1) << c.name;
        ASSERT_EQ(asked.size(), 1u) << c.name;
        const auto& messages = asked[0].messages;
        ASSERT_EQ(messages.size(), 2u) << c.name;
        EXPECT_EQ(messages[0].text, persona) << c.name;
        // With an image, the user message is split into parts, text first and image second;
        // without one, the text sits directly in the message.
        if (c.image) {
            ASSERT_TRUE(messages[1].parts) << c.name;
            ASSERT_EQ(messages[1].parts->size(), 2u) << c.name;
            EXPECT_EQ((*messages[1].parts)[0].text, *c.userText) << c.name;
            EXPECT_EQ((*messages[1].parts)[1].imageUrl, "data:image/jpeg;base64,QUJD") << c.name;
            EXPECT_EQ((*messages[1].parts)[1].detail, "auto") << c.name;
        } else {
            EXPECT_EQ(messages[1].text, c.userText) << c.name;
        }
    }
}

// A service error does not throw: the program receives the error's name as its answer and
// succeeds. Only cancellation ends the program.
TEST(JSActionRunnerTest, AskErrorsAndCancellation) {
    {
        JSActionRunner runner({.ask = [](const auto&, const auto&) -> llm::LLMResult<std::string> {
            return std::unexpected(llm::LLMError::tokenLimit);
        }});
        const auto result = runner.run("return ask('q')");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, ScriptValue("tokenLimit"));
    }
    {
        JSActionRunner runner({});
        EXPECT_EQ(*runner.run("return ask('q')"), ScriptValue("Language server error."));
    }
    {
        // A Stop while the service is asked reaches the call (it gets the run's token) and ends the program.
        platform::CancellationSource source;
        std::atomic<bool> marked{false};
        bool sawCancelledToken = false;
        JSActionRunner runner(
            {.ask = [&](const auto&,
                        const platform::CancellationToken& token) -> llm::LLMResult<std::string> {
                 // Cancelling inside the call imitates a Stop that arrives while the service is
                 // working. The token passed in belongs to the same source, so it shows the change
                 // at once.
                 source.cancel();
                 sawCancelledToken = token.isCancelled();
                 // Without the cancellation this error would become the answer "networkError". The
                 // cancelled run takes precedence, so the program ends before it can return 1.
                 return std::unexpected(llm::LLMError::networkError);
             },
             .cancellation = source.token(),
             .markCanceled = [&] { marked = true; }});
        const auto result = runner.run("ask('q'); return 1");
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("Cancelled by user"), std::string::npos);
        EXPECT_TRUE(sawCancelledToken);
        EXPECT_TRUE(marked);
    }
}

// Both fields reach the script as properties of one object, and the call costs one step. Without a
// focused window it throws, which ends the program before its return.
TEST(JSActionRunnerTest, PageContent) {
    {
        JSActionRunner runner({.pageText = [] { return std::optional<std::string>("<Window>"); },
                               .pageImage = [] { return std::string("iVBOR"); }});
        const auto result = runner.run("const p = pageContent(); return p.text + '|' + p.imageBase64");
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, ScriptValue("<Window>|iVBOR"));
        EXPECT_EQ(runner.step(), 1);
    }
    {
        JSActionRunner runner({.pageText = [] { return std::optional<std::string>(); }});
        const auto result = runner.run("pageContent(); return 1");
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find("Unable to get current window, aborting."), std::string::npos);
    }
}

TEST(JSActionRunnerTest, WatchdogEndsAPureScriptLoop) {
    JSActionRunner runner({});
    const auto result = runner.run("while (true) {}");
    ASSERT_FALSE(result.has_value());
    // Compares the whole text, so no prefix or stack may be added to the watchdog's message.
    EXPECT_EQ(result.error(), "JavaScript execution terminated.");
}

TEST(JSActionRunnerTest, ANativeMayWaitForTheMainLoop) {
    // The test thread runs a main loop that the primitive hands its work to; the script thread waits
    // for the primitive meanwhile.
    GMainContext* context = g_main_context_default();
    std::atomic<bool> ranOnLoop{false};
    PrimitiveTable table;
    table["onMain"] = [&](const Dictionary&) -> std::optional<Value> {
        std::promise<void> done;
        auto future = done.get_future();
        // Lives on the primitive's stack and is handed over by pointer, which works because the
        // primitive waits below until the callback has fulfilled the promise.
        struct Hop {
            std::atomic<bool>* ran;
            std::promise<void>* done;
        } hop{&ranOnLoop, &done};
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* h = static_cast<Hop*>(data);
                h->ran->store(true);
                // Must stay the last use of h: once the promise is fulfilled, the primitive may
                // return and take hop with it.
                h->done->set_value();
                // Removes the source after one call; a second call would find hop gone and the
                // promise already fulfilled.
                return G_SOURCE_REMOVE;
            },
            &hop);
        future.wait();
        return Value(OutcomeV2::make(OutcomeType::success, {}, Value("from main")));
    };
    // The launch policy matters. A deferred task would start only at get(), so the loop below
    // would never see it ready and would spin forever.
    auto run = std::async(std::launch::async, [&] {
        JSActionRunner runner({.primitives = table});
        return runner.run("return onMain({})");
    });
    // Alternates a wait of up to 1 ms with draining the pending loop work. FALSE keeps the
    // iteration from blocking, so the end of the run is noticed even when no event arrives.
    while (run.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        while (g_main_context_iteration(context, FALSE)) {
        }
    const auto result = run.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, ScriptValue("from main"));
    EXPECT_TRUE(ranOnLoop);
}

} // namespace
} // namespace kv::agent
