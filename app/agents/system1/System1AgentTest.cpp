// The system-1 agent with a fake script runner, verifier and reporter; the planner through the real
// back-end client on the loopback stub where the wire can give the case.

#include "app/agents/system1/System1Agent.h"

#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ManualScheduler;
using testing::offMain;

// Stands in for the script runner: it records the code it is given and answers from a queue, so a
// test can set the outcome of each run in advance without a page.
class System1FakeRunner final : public System1Runner {
public:
    // One outcome is taken from the front for each run. An empty queue means success with "ok", so
    // a test need only queue the failures it wants.
    std::deque<Outcome> outcomes;
    std::vector<std::string> ran;
    std::vector<Transition> steps;
    int errorLine = -1;
    std::function<void()> whileRunning; // what the program meets on the page

    Outcome run(const std::string& code) override {
        // Held for the whole call, including whileRunning, so that callback must not call run
        // again on the same runner: std::mutex is not recursive.
        std::lock_guard lock(mutex_);
        ran.push_back(code);
        if (whileRunning)
            whileRunning();
        // This default is where the "ok" status expected by the successful runs comes from.
        if (outcomes.empty())
            return std::string("ok");
        // Copied before the pop, since pop_front destroys the element that front refers to.
        auto outcome = outcomes.front();
        outcomes.pop_front();
        return outcome;
    }
    // The same steps come back on each call, whatever code was run. Their count is the number in
    // the recorded "upload" events.
    std::vector<Transition> trajectory() const override { return steps; }
    std::vector<std::string> outputMessage() const override { return {"line"}; }
    int errorLineNumber() const override { return errorLine; }

private:
    std::mutex mutex_;
};

// What the agent sent, in order: "status <key> <value>", "report <path> <run_status>", "upload <n>".
struct System1Recorder {
    // Guards events and reportBodies, since the agent's status and upload work may append from
    // tasks that run side by side.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<json> reportBodies;
    std::vector<PlannerRequest> plannerRequests;
    std::vector<VerificationRequest> verifications;
    // Takes the mutex itself, so a caller must not already hold it.
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    // Returns a copy made under the lock, which a test can sort and compare while the recorder
    // stays as it was.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Agent messages reach the chat as lines ending in a line break.
std::string withoutTrailingNewlines(std::string text) {
    // The empty check has to come first, because back() on an empty string is undefined.
    // "Done\n\n" becomes "Done", and a text of line breaks alone becomes "".
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// Builds a planner reply with its three parts. The tests later find "click go" from the request
// part as the verified query, and the explanation on the first step of the trajectory.
std::string replyWith(std::string code) {
    return "<request>\nclick go\n</request>\n<explanation>\nI will click Go.\n</explanation>\n" + code;
}

// Wires one agent to the fakes. A test sets the public fields, calls make() and then run(). The
// service callbacks point back into this object, so it must stay in place and outlive every run of
// the agent.
struct System1Harness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<System1FakeRunner> runner = std::make_shared<System1FakeRunner>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<System1Recorder> recorder = std::make_shared<System1Recorder>();
    // Read through a callback each time the agent asks, so a change made after make() still takes
    // effect.
    System1Switches switches;
    std::string plannerCode = replyWith("```javascript\nclick(\"Go\");\n```");
    // When set, it wins over plannerCode: the planner callback returns this error and no output.
    std::optional<LLMError> plannerError;
    ServerResult<VerificationResult> verdict = VerificationResult{"success", "done"};
    std::unique_ptr<System1Agent> agent;

    // The manager is built on the manual scheduler and then given time to settle, so that start-up
    // work does not mix with what a test observes.
    System1Harness() {
        ConversationServices conversation;
        conversation.scheduler = scheduler;
        manager = ActionManager::create(conversation);
        scheduler->runUntilQuiet(10ms);
    }

    // Callbacks that need the test's current settings capture this and read the fields at call
    // time. Those that only record hold the recorder through a shared pointer.
    System1Services services() {
        System1Services s;
        // A local copy, because a lambda can capture a local variable by name but not a member.
        // Each callback then shares ownership of the recorder.
        auto recorder = this->recorder;
        s.callPlanner = [this, recorder](const PlannerRequest& request) -> ServerResult<PlanningOutput> {
            // Recorded before the error check, so a failed planner call still counts as a request.
            recorder->plannerRequests.push_back(request);
            if (plannerError)
                return std::unexpected(*plannerError);
            // The session id given here is the one the tests expect in the manager and at the
            // start of each status and upload event.
            return PlanningOutput{"sess-1", plannerCode, std::nullopt, std::nullopt};
        };
        s.verify = [this, recorder](const VerificationRequest& request) {
            recorder->verifications.push_back(request);
            return verdict;
        };
        s.writeRunStatus = [recorder](const std::string& id, std::string_view type, std::string_view key,
                                      const nlohmann::ordered_json& value) {
            // dump() keeps the JSON form, so a string value appears with its quotes: the outcome
            // is recorded as "success" in quotes, not as a bare word.
            recorder->add("status " + id + " " + std::string(type) + " " + std::string(key) + " " +
                          value.dump());
        };
        s.upload = [recorder](const std::string& id, const std::vector<Transition>& trajectory,
                              const std::optional<VerificationResult>& verdict) {
            // A missing verdict is written as "none". One step and a verdict of success give
            // "upload sess-1 1 success".
            recorder->add("upload " + id + " " + std::to_string(trajectory.size()) + " " +
                          (verdict ? verdict->conclusion : std::string("none")));
        };
        // Uses a default configuration. A test that expects an error's text must build it with the
        // same default to get equal strings.
        s.errorMessage = [](const LLMError& error) { return error.message(llm::Configuration{}); };
        s.switches = [this] { return switches; };
        System1Reporter::Services reporting;
        reporting.post = [recorder](std::string_view path,
                                    nlohmann::ordered_json body) -> ServerResult<std::string> {
            // Must finish before the lock below is taken, because add() locks the same
            // non-recursive mutex. A body without run_status is recorded with an empty status.
            recorder->add("report " + std::string(path) + " " + body.value("run_status", std::string()));
            std::lock_guard lock(recorder->mutex);
            // Going through text turns the ordered JSON into the plain json type that reportBodies
            // holds.
            recorder->reportBodies.push_back(json::parse(body.dump()));
            return std::string("{}");
        };
        s.reporter = std::make_shared<System1Reporter>(reporting);
        s.clock = clock;
        return s;
    }

    // Replaces any earlier agent, so a reference from a previous call is no longer valid. The
    // manager, runner and recorder are shared with the new agent and keep their contents.
    System1Agent& make(platform::CancellationToken token = {}) {
        System1Agent::Parts parts;
        parts.actionManager = manager;
        parts.jsRunner = runner;
        parts.services = services();
        parts.token = token;
        // This address is what the planner request test expects under "url".
        parts.stateInfo.url = "http://page.test/";
        agent = std::make_unique<System1Agent>(std::move(parts));
        return *agent;
    }

    // Needs make() first, since it calls through agent. It returns after the agent's tasks and the
    // chat changes have been waited for, so a test can check events and messages straight away.
    System1Result run(const std::string& query = "Click Go") {
        // The agent runs off the main thread while the test waits for the result. "ctx" is the
        // second argument, which shows up in the planner query as "Click Go\nctx".
        auto result = offMain([&] { return agent->run(query, "ctx"); });
        // The upload and status tasks may outlast the run itself. EXPECT is used because gtest's
        // ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(agent->waitForTasks(10s));
        manager->waitForChatChanges();
        return result;
    }

    // Returns every item whatever its owner or kind, in the manager's order, with trailing line
    // breaks removed.
    std::vector<std::string> chatMessages() {
        std::vector<std::string> texts;
        for (const auto& item : manager->debugOutputManager().items())
            texts.push_back(withoutTrailingNewlines(item.message));
        return texts;
    }
};

// Checks what chatText leaves out as well as what it keeps. Inner line breaks become spaces and
// trailing ones vanish, so "hello\nsecond\n\n" gives "hello second". Empty items and
// recommendations are dropped even with all kinds, and regularOnly also drops the monologue.
TEST(System1Agent, ChatTextKeepsTheLastTenItemsAsTheUsersAndTheAgentsLines) {
    auto item = [](std::string text, DebugOutputItemOwner owner, DebugOutputItemKind kind) {
        auto made = DebugOutputItem::fresh();
        made.message = std::move(text);
        made.owner = owner;
        made.type = DebugOutputItemType::of(kind);
        return made;
    };
    using Owner = DebugOutputItemOwner;
    using Kind = DebugOutputItemKind;
    std::vector<DebugOutputItem> three = {item("hello\nsecond\n\n", Owner::user, Kind::regular),
                                          item("", Owner::agent, Kind::regular),
                                          item("thinking", Owner::agent, Kind::monologue)};
    // After a task, the suggestions offered and the one the user pressed, sent as their message.
    std::vector<DebugOutputItem> followUp = {
        item("Add the red lamp to the cart\n", Owner::user, Kind::regular),
        item("I added the red lamp.", Owner::agent, Kind::regular),
        item("Follow up questions:", Owner::agent, Kind::recommendation),
        item("Check out the cart\n", Owner::user, Kind::regular)};
    std::vector<DebugOutputItem> many;
    // More items than the limit, each with its own number, so the expected text shows which end of
    // the list was cut.
    for (int i = 0; i < 25; ++i)
        many.push_back(item("m" + std::to_string(i), Owner::user, Kind::regular));
    std::string lastTen;
    // Indexes 15 to 24 are the last ten of 25. The line break goes before each item but the first,
    // so the text starts with "user: m15" and ends with "user: m24" and no break.
    for (int i = 15; i < 25; ++i)
        lastTen += (i > 15 ? "\n" : "") + std::string("user: m") + std::to_string(i);
    struct Case {
        const char* name;
        const std::vector<DebugOutputItem>* items;
        System1Agent::ChatKinds kinds;
        std::string expected;
    } cases[] = {
        {"three items, all kinds", &three, System1Agent::ChatKinds::all,
         "user: hello second\nagent: thinking"},
        {"three items, regular only", &three, System1Agent::ChatKinds::regularOnly, "user: hello second"},
        {"a pressed suggestion is the user's line", &followUp, System1Agent::ChatKinds::all,
         "user: Add the red lamp to the cart\nagent: I added the red lamp.\nuser: Check out the cart"},
        {"25 items: the last ten", &many, System1Agent::ChatKinds::all, lastTen},
    };
    for (const auto& c : cases)
        EXPECT_EQ(System1Agent::chatText(*c.items, c.kinds), c.expected) << c.name;
}

// Pins the exact set of extra fields, so adding, dropping or renaming a key fails here.
TEST(System1Agent, PlannerRequestCarriesTheSevenStateKeysAndTheGoal) {
    System1Harness h;
    h.make();
    h.run("Click Go");
    // ASSERT rather than EXPECT, because the next line indexes the vector and would be undefined
    // if no request had arrived.
    ASSERT_EQ(h.recorder->plannerRequests.size(), 1u);
    const auto& request = h.recorder->plannerRequests[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : request.extraFields)
        keys.push_back(key);
    // The comparison depends on order, and the expected keys are listed alphabetically.
    EXPECT_EQ(keys, (std::vector<std::string>{"atree", "chatMessage", "focused_element", "image",
                                              "page_title", "state", "url"}));
    EXPECT_EQ(request.extraFields.at("state"), "initial");
    EXPECT_EQ(request.extraFields.at("url"), "http://page.test/");
    EXPECT_EQ(request.goal, llmGoal::orvane_system1_planner);
    // The query joins the user's text and the context with a line break, while userInput keeps the
    // user's text alone.
    EXPECT_EQ(request.query, "Click Go\nctx");
    EXPECT_EQ(request.userInput, "Click Go");
    // The session id from the planner's reply has become the manager's current one.
    EXPECT_EQ(h.manager->currentSessionId(), "sess-1");
}

// Shows how code is taken out of a reply. Prose between fenced blocks is dropped and the blocks
// are joined by a blank line. Without fences the reply runs whole, and codeContainsAction is false
// for it even though it holds a click.
TEST(System1Agent, CodeOfTheReplyRunsAsPlanned) {
    struct Case {
        const char* name;
        std::string reply;
        std::string expectedCode;
        bool containsAction;
    } cases[] = {
        {"no fences: the whole reply runs", "click(\"Go\");", "click(\"Go\");", false},
        {"two blocks joined by a blank line", "```js\nopen(\"x\");\n```\ntext\n```js\nclick(\"Go\");\n```",
         "open(\"x\");\n\nclick(\"Go\");", true},
        {"one block without an action", "```js\nconsole.log(1);\n```", "console.log(1);", false},
    };
    for (const auto& c : cases) {
        // A new harness for each case, so that ran holds this case's program and nothing from the
        // one before.
        System1Harness h;
        h.plannerCode = c.reply;
        auto& agent = h.make();
        h.run();
        ASSERT_EQ(h.runner->ran.size(), 1u) << c.name;
        EXPECT_EQ(h.runner->ran[0], c.expectedCode) << c.name;
        EXPECT_EQ(agent.codeContainsAction(), c.containsAction) << c.name;
    }
}

// The monologue names the background items the run's own program met (not those of an earlier
// run), on success and on failure; a run that met none adds no note.
TEST(System1Agent, BackgroundItemsTheProgramMetAreNamedInTheMonologue) {
    // Each item is named once, in the order first met: "popup button", "select", "popup button"
    // gives "popup button select".
    const std::string notice = "during execution, the agent encounter the following items in background:\n"
                               "popup button select\n"
                               "Note: Agent handle these item better when tab is presented in foreground.";
    for (const bool fails : {false, true}) {
        System1Harness h;
        // Counted before the run starts, so it must not appear in the notice. If it did, the exact
        // text match below would find nothing.
        h.manager->countBackgroundDifference("from an earlier run");
        if (fails)
            h.runner->outcomes.push_back(std::unexpected(std::string("boom")));
        // The callback keeps its own shared pointer to the manager, so it does not depend on the
        // harness variable.
        h.runner->whileRunning = [manager = h.manager] {
            manager->countBackgroundDifference("popup button");
            manager->countBackgroundDifference("select");
            manager->countBackgroundDifference("popup button");
        };
        h.make();
        h.run();
        auto messages = h.chatMessages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), notice), 1) << "fails " << fails;

        // The chat keeps the first run's notice, so a count that is still 1 means the second run
        // added none. The one queued failure is used up by now, so this run succeeds in both
        // passes.
        h.runner->whileRunning = nullptr;
        h.run();
        messages = h.chatMessages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), notice), 1) << "second run, fails " << fails;
    }
}

// Follows each verdict through the result, the events and the chat. An upload is expected after a
// success or when system 2 is off. A verifier error returns "sys1Verifier.failure" but is reported
// as "sys1Verifier.error", and a model failure returns its own status and speaks up even with
// system 2 on.
TEST(System1Agent, VerdictDecidesHandOverStatusesReportsAndUpload) {
    struct Case {
        const char* name;
        // Holds either a verdict or an error. The conclusion is compared exactly, so "Success"
        // with a capital counts as a failure and its reason is stored under "failure".
        ServerResult<VerificationResult> verdict;
        bool system2;
        System1Result expected;
        // Listed in a natural reading order. Both sides are sorted before they are compared, so
        // the order here carries no meaning.
        std::vector<std::string> events;
        // The agent's last line in the chat, when it has one to say.
        std::string said = "";
    } cases[] = {
        {"success",
         VerificationResult{"success", "done"},
         true,
         {"ok", false, "click go"},
         {"status sess-1 system1 execution_outcome \"success\"",
          "status sess-1 system1 model_verification {\"success\":\"done\"}", "report run_complete success",
          "upload sess-1 1 success"}},
        {"\"Success\" is a failing verdict",
         VerificationResult{"Success", "meh"},
         true,
         {"sys1Verifier.failure", true, "click go"},
         {"status sess-1 system1 execution_outcome \"success\"",
          "status sess-1 system1 model_verification {\"failure\":\"meh\"}",
          "report run_complete sys1Verifier.failure"}},
        {"system 2 off with a failing verdict uploads and says why the task is not done",
         VerificationResult{"failure", "The page still shows the empty form."},
         false,
         {"sys1Verifier.failure", true, "click go"},
         {"status sess-1 system1 execution_outcome \"success\"",
          "status sess-1 system1 model_verification {\"failure\":\"The page still shows the empty form.\"}",
          "report run_complete sys1Verifier.failure", "upload sess-1 1 failure"},
         "The task is not done: The page still shows the empty form."},
        {"a verifier error is no success: system 2 takes over",
         std::unexpected(LLMError::noResponse()),
         true,
         {"sys1Verifier.failure", true, "click go"},
         {"status sess-1 system1 execution_outcome \"success\"",
          "status sess-1 system1 model_verification {\"error\":\"noResponse\"}",
          "report run_complete sys1Verifier.error"}},
        {"a verifier error with system 2 off says the result could not be checked",
         std::unexpected(LLMError::noResponse()),
         false,
         {"sys1Verifier.failure", true, "click go"},
         {"status sess-1 system1 execution_outcome \"success\"",
          "status sess-1 system1 model_verification {\"error\":\"noResponse\"}",
          "report run_complete sys1Verifier.error", "upload sess-1 1 none"},
         "The task is not done: its result could not be checked. " +
             LLMError::noResponse().message(llm::Configuration{})},
        {"the model failing at the verdict ends the run with its cause, whatever system 2",
         std::unexpected(LLMError::modelFailure("local-model refused the request (HTTP 500).")),
         true,
         {"model failure", true, "click go"},
         {"status sess-1 system1 execution_outcome \"success\"",
          "status sess-1 system1 model_verification {\"error\":\"modelFailure(\\\"local-model refused the "
          "request (HTTP 500).\\\")\"}",
          "report run_complete sys1Verifier.error"},
         "The task stopped: the model could not be asked. local-model refused the request (HTTP 500). Check "
         "the model in Settings \u2192 Model."},
    };
    for (const auto& c : cases) {
        System1Harness h;
        h.verdict = c.verdict;
        h.switches.isSystem2Enabled = c.system2;
        // One step, which gives the 1 in the upload events. It does not hold the explanation text,
        // so finding that text on the trajectory below proves that it came from the planner's
        // reply.
        h.runner->steps = {Transition{{}, "click(\"Go\")", "success", ""}};
        auto& agent = h.make();
        EXPECT_EQ(h.run(), c.expected) << c.name;
        auto events = h.recorder->snapshot();
        // The upload and the status task run side by side: compare without their mutual order.
        std::sort(events.begin(), events.end());
        // The table entry is const, so a copy is sorted.
        auto expected = c.events;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(events, expected) << c.name;
        // The first wait asked of the clock is 500 ms. The clock is a fake, so the test can check
        // the length that was requested.
        EXPECT_EQ(h.clock->sleeps().front(), std::chrono::duration_cast<platform::Clock::Duration>(500ms))
            << c.name;
        EXPECT_EQ(agent.successfulTrajectory().front().explanation, "I will click Go.") << c.name;
        const auto messages = h.chatMessages();
        // With nothing to say, neither closing sentence may appear anywhere in the chat. Otherwise
        // the sentence must be the very last message.
        if (c.said.empty()) {
            EXPECT_TRUE(std::none_of(messages.begin(), messages.end(), [](const std::string& text) {
                return text.starts_with("The task is not done") || text.starts_with("The task stopped");
            })) << c.name;
        } else {
            EXPECT_EQ(messages.back(), c.said) << c.name;
        }
        // Exactly one request also in the error cases, so a failed verification is not tried
        // again.
        ASSERT_EQ(h.recorder->verifications.size(), 1u);
        EXPECT_EQ(h.recorder->verifications[0].verificationType, VerificationType::verify_system1_task);
        // The verifier is asked about the request part of the planner's reply, not the "Click Go"
        // that the user typed.
        EXPECT_EQ(h.recorder->verifications[0].query, "click go");
        EXPECT_EQ(h.recorder->verifications[0].returnType, "undefined");
    }
}

// Runs one agent twice to show what it carries over: failure blocks add up in order, while
// lastError holds the latest. The result is "unknown error" with the user's own text, and the
// report says "failure". No status or upload event follows.
TEST(System1Agent, ScriptFailuresKeepTheirBlocksInOrderAndNeverVerify) {
    System1Harness h;
    // Each run takes one outcome from the front, so the first run gets "first" and the second gets
    // "second".
    h.runner->outcomes = {std::unexpected(std::string("Exception: first")),
                          std::unexpected(std::string("Exception: second"))};
    auto& agent = h.make();
    EXPECT_EQ(h.run(), (System1Result{"unknown error", true, "Click Go"}));
    EXPECT_EQ(h.run(), (System1Result{"unknown error", true, "Click Go"}));
    const std::string code = "click(\"Go\");";
    // The blocks follow each other directly with no separator, and the code in them is the content
    // of the fence without the fence marks.
    EXPECT_EQ(agent.failureExamples(), System1Agent::failureBlock(code, "Exception: first") +
                                           System1Agent::failureBlock(code, "Exception: second"));
    EXPECT_EQ(System1Agent::failureBlock("c", "e"),
              "[Previous failed try]\ncode:\n```\nc\n```\nerror: e\n[/Previous failed try]");
    EXPECT_EQ(agent.lastError(), "Exception: second");
    EXPECT_TRUE(h.recorder->verifications.empty());
    EXPECT_EQ(h.recorder->snapshot(),
              (std::vector<std::string>{"report run_complete failure", "report run_complete failure"}));
}

// The planner is skipped when the user is internal and the tab is not external. Both conditions
// matter, as the third case shows: an internal user in an external command's tab still goes
// through the planner.
TEST(System1Agent, TypedTextRunsAsProgramOnlyForInternalUsersOutsideExternalTabs) {
    struct Case {
        const char* name;
        bool internal;
        bool external;
        bool bypassed;
    } cases[] = {
        {"internal user", true, false, true},
        {"external user", false, false, false},
        {"external command's tab", true, true, false},
    };
    for (const auto& c : cases) {
        System1Harness h;
        // Filled by position: the first two switches stay on, and the last two take the internal
        // and external flags of the case.
        h.switches = {true, true, c.internal, c.external};
        h.make();
        const auto result = h.run("console.log(1)");
        EXPECT_EQ(h.recorder->plannerRequests.empty(), c.bypassed) << c.name;
        if (c.bypassed) {
            // A bypassed run has an empty status rather than "ok", and hands back the typed text
            // as it was.
            EXPECT_EQ(result, (System1Result{"", false, "console.log(1)"})) << c.name;
            EXPECT_EQ(h.runner->ran, std::vector<std::string>{"console.log(1)"}) << c.name;
            EXPECT_TRUE(h.recorder->snapshot().empty()) << c.name;
            // Session ids come from planner replies, so a run without a planner call leaves this
            // empty.
            EXPECT_EQ(h.manager->currentSessionId(), "") << c.name;
        } else {
            EXPECT_EQ(result.status, "ok") << c.name;
        }
    }
}

TEST(System1Agent, StopBeforePlanningEndsAtOnce) {
    System1Harness h;
    platform::CancellationSource stop;
    // Cancelled before the agent is made, so the run sees the stop at its first check. The chat
    // text differs from the one for a stop during the planner request.
    stop.cancel();
    h.make(stop.token());
    EXPECT_EQ(h.run(), (System1Result{"cancelled", true, "Click Go"}));
    EXPECT_TRUE(h.recorder->plannerRequests.empty());
    EXPECT_TRUE(h.runner->ran.empty());
    EXPECT_EQ(h.chatMessages(), std::vector<std::string>{"Okay, I'll stop here."});
}

// Planner failures: from the stub where the wire gives the case, injected otherwise.
TEST(System1Agent, PlannerErrorsEndTheRunWithTheirStatusAndChatItem) {
    struct Case {
        const char* name;
        // Chooses the route for the case: with a reply the real client talks to the stub, without
        // one the harness callback returns the injected error.
        std::optional<json> stubReply; // a /v2/planner reply; absent: injected error
        std::optional<LLMError> injected;
        bool stopDuringRequest;
        std::string status;
        std::string chat;
        DebugOutputItemKind chatKind;
    } cases[] = {
        {"user not found", std::nullopt, LLMError::userNotFoundError("User not found"), false,
         "user not found", std::string(System1Agent::signInMessage), DebugOutputItemKind::signin},
        {"token limit with text", std::nullopt, LLMError::tokenLimit("Limit of the day"), false,
         "token limit", "Limit of the day", DebugOutputItemKind::regular},
        {"message with token limit", json{{"json", {{"error", "token limit reached"}}}}, std::nullopt, false,
         "personal token",
         "Exceeded personal token limit, please try again later or contact Kevolta for assistance.",
         DebugOutputItemKind::regular},
        {"stop during the request", json{{"delay_ms", 20000}, {"json", {{"text", "x"}, {"session_id", "s"}}}},
         std::nullopt, true, "cancelled", "Received cancellation request. I'll stop here.",
         DebugOutputItemKind::regular},
        {"any other error", json{{"json", {{"error", "model overloaded"}}}}, std::nullopt, false,
         "planning mistake", "Sorry I cannot complete this task. Please try again later.",
         DebugOutputItemKind::regular},
    };
    for (const auto& c : cases) {
        System1Harness h;
        test::StubServer stub;
        testing::FakeAccount account;
        account.signIn("user-7", "dev@example.test");
        // The client is built from the signed-in account's context and the stub's configuration,
        // so its planner requests go to the stub on the loopback.
        KevoltaServer server(account.context(testing::stubConfiguration(stub)));
        platform::CancellationSource stop;
        auto& agent = h.make(stop.token());
        (void)agent;
        // Assembled by hand instead of through make(), so that callPlanner can be replaced before
        // the agent takes the parts.
        System1Agent::Parts parts;
        parts.actionManager = h.manager;
        parts.jsRunner = h.runner;
        parts.services = h.services();
        parts.token = stop.token();
        if (c.stubReply) {
            stub.setScenario(
                {{"routes", {testing::route("POST", "/v2/planner", json::array({*c.stubReply}))}}});
            // Holds the server by reference. It is declared outside this block so that it is still
            // alive when the run calls it.
            parts.services.callPlanner = [&server](const PlannerRequest& r) { return server.callPlanner(r); };
        } else {
            // Works after services() was called, because the harness callback reads plannerError
            // when the request is made.
            h.plannerError = c.injected;
        }
        h.agent = std::make_unique<System1Agent>(std::move(parts));
        // Declared outside the if so that the thread lives through the run. A jthread joins when
        // destroyed, so it ends within this case.
        std::jthread stopper;
        if (c.stopDuringRequest)
            stopper = std::jthread([&] {
                // Waits until the stub has seen the request, so that the stop lands while the
                // reply is pending. A stop before that could end the run earlier, with the other
                // chat text. The 20-second delay leaves ample time for it.
                while (stub.requests().empty())
                    std::this_thread::sleep_for(5ms);
                stop.cancel();
            });
        EXPECT_EQ(h.run(), (System1Result{c.status, true, "Click Go"})) << c.name;
        EXPECT_TRUE(h.runner->ran.empty()) << c.name;
        // A planner failure ends the run before any status, report or upload is sent.
        EXPECT_TRUE(h.recorder->snapshot().empty()) << c.name;
        const auto items = h.manager->debugOutputManager().items();
        // One item exactly, and ASSERT because items[0] is read next.
        ASSERT_EQ(items.size(), 1u) << c.name;
        EXPECT_EQ(withoutTrailingNewlines(items[0].message), c.chat) << c.name;
        // The missing user gets a sign-in item, while the other failures are regular messages.
        EXPECT_EQ(items[0].type.kind, c.chatKind) << c.name;
        EXPECT_EQ(items[0].owner, DebugOutputItemOwner::agent) << c.name;
    }
}

} // namespace
} // namespace kv::app
