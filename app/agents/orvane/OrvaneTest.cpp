// The planning agent with a scripted planner, script runner, verifier and tab: every ending with its
// chat text, status, run statuses, external-client metrics and result; the control-mode decision;
// the records a run keeps; vision; the reports after the run. The lost-connection retry goes through
// the real back-end client on the loopback stub.

#include "app/agents/orvane/Orvane.h"

#include "app/agents/orvane/System2ResultItem.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <thread>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;
using nlohmann::json;
using testing::ManualScheduler;
using testing::offMain;

// Builds a planner reply in the shape the agent expects: a line of prose, then the code in a
// fenced block. Plans given without block() are taken as prose with no code, unless they bring
// their own fence.
std::string block(std::string code) {
    return "I will act.\n```javascript\n" + code + "\n```";
}

// Everything the agent sent out, in order per kind.
struct Recorder {
    // The fakes are called on the agent's worker thread and its report tasks while the test thread
    // reads, so the fakes hold this mutex whenever they append.
    std::mutex mutex;
    std::vector<System2PlannerRequest> plans;
    std::vector<std::string> explainPrompts;
    std::vector<std::pair<std::string, ControlMode>> runs;
    std::vector<std::string> statuses; // "<key> <value json>"
    std::vector<std::string> metrics;  // metric responses
    std::vector<std::string> reports;  // "<kind> <response>" for transition and message reports
    std::vector<std::pair<std::string, json>> posts;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> events;
    std::vector<std::string> progress;
    std::vector<std::string> verifierChats;
    std::vector<std::optional<std::string>> annotations; // the conclusion handed over

    // Returns a snapshot taken under the lock, so a test can compare a list while reports are
    // still being sent. The mutex is not recursive: calling this while holding it would deadlock.
    template <class T> std::vector<T> copy(const std::vector<T>& list) {
        std::lock_guard lock(mutex);
        return list;
    }
};

// A fixture of one agent, its conversation and its scripted services. A test sets the fields,
// calls make() and then run(). Most fakes capture this and read the fields when they are called,
// so a field changed between two runs takes effect without a new agent; the harness has to outlive
// whatever still calls them.
struct Harness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // Taken from the front, one for each planner call. Errors and plans share the queue, so the
    // order of pushing is the order of the steps.
    std::deque<ServerResult<PlanningOutput>> replies;
    // Used when `replies` is empty.
    ServerResult<PlanningOutput> lastReply = PlanningOutput{"s", block("stop()"), std::nullopt, std::nullopt};
    // Results of the script runs, taken from the front. Once it is empty, each run succeeds with
    // an empty value.
    std::deque<std::expected<agent::Value, std::string>> outcomes;
    // Called inside the script runner after the run has been recorded and before its result is
    // returned, which lets a test cancel in the middle of a step.
    std::function<void()> onRun;
    // Called inside the verifier and the user-id reader (after the verifier has started).
    std::function<void()> duringVerify;
    std::function<void()> onUserId;
    ServerResult<std::string> explanation = std::string("Explained plan");
    // An error by default, so a test that does not care about the verdict sees the run's own
    // status in the report.
    ServerResult<VerificationResult> verdict = std::unexpected(LLMError::noResponse());
    // False keeps scripts in background mode; the control-mode test varies it.
    std::optional<bool> allowForeground = false;
    std::optional<bool> visionEnabled = true;
    // Every action the agent runs changes the page (its tree), as a page that follows the agent does.
    bool pageMovesOnRun = false;
    // Makes each new tree text differ from the one before: the first run appends <p>1</p>, the
    // second <p>2</p>.
    int actionsRun = 0;
    bool hasTab = true;
    bool frontmost = true;
    bool apiTab = true;
    OrvaneMarks marks;
    OrvaneTreeObservation tree;
    // The answer found in the visited pages; absent means there is none to show.
    std::optional<std::string> report;
    std::map<std::string, std::int64_t> background;
    // Handed to the agent for its reports after the run. It belongs to the harness, so a test can
    // drain it when the agent is already gone.
    platform::BackgroundTasks reports;
    platform::CancellationSource cancel;
    // Declared last and so destroyed first, while the fields that its callables reach through this
    // still exist.
    std::unique_ptr<Orvane> agent;

    Harness() {
        ConversationServices conversation;
        conversation.scheduler = scheduler;
        manager = ActionManager::create(conversation);
        manager->setCurrentSessionId("sess-9");
        // Lets the conversation handle what creation and the session id have scheduled, so that a
        // test starts with a quiet chat.
        scheduler->runUntilQuiet(10ms);
        tree.pageContent = "<button id=3>Go</button>";
        // Element 3 is the one the scripts click. Its text and frame give the annotation
        // click("Go")//id: 3, frame: (1.0, 2.0, 3.0, 4.0) that several tests expect.
        tree.ids.insert_or_assign(3, BrowserBoundingBox(ElementType::UIElement, {1, 2, 3, 4}, "Go"));
    }

    // Appends successful replies behind whatever is queued already. The texts are full replies, so
    // code has to be wrapped with block() first.
    void plan(std::vector<std::string> codes) {
        for (auto& code : codes)
            replies.push_back(PlanningOutput{"s", std::move(code), std::nullopt, std::nullopt});
    }

    // Builds the fakes. The recorder is captured as a shared pointer, while the scripted fields
    // are reached through this. Whether the external client's callables exist is decided here,
    // when apiTab is read, and not at each call.
    OrvaneServices services() {
        OrvaneServices s;
        auto r = recorder;
        // The test thread publishes the chat; a step starts once the run's monologue is visible.
        s.waitForPageLoading = [this] {
            // Waits for at most 5000 rounds of 1 ms. When the limit is reached the step simply
            // goes on, so a chat that is not published shows up later as a failed expectation and
            // not as a hang.
            for (int i = 0; i < 5000 && !manager->lastActiveMonologueID(); ++i)
                std::this_thread::sleep_for(1ms);
        };
        s.windowImage = [] { return std::optional(OrvaneWindowImage{platform::Image(4, 3), "d2luZG93"}); };
        s.observeTree = [this] { return tree; };
        // Ignores its arguments and returns the scripted marks. By default these hold no
        // screenshot and no boxes, so the tree's ids stay as they are.
        s.marks = [this](const ElementIDMap&, HTMLSelectionType, double) { return marks; };
        s.controllerTabText = [] { return std::optional(OrvaneTabText{"<tree/>", "http://page.test/"}); };
        s.controllerPageTitle = [] { return std::optional<std::string>("Page"); };
        s.fullPageJPEG = [] { return std::optional<std::string>("ZnVsbA=="); };
        s.pageHTML = [] { return std::string("<html><body><button>Go</button></body></html>"); };
        s.formatInteractiveElements = [](const std::string&) {
            return std::optional<std::string>("id: 0 text: Go");
        };
        s.tabURL = [] { return std::optional<std::string>("http://page.test/"); };
        s.tabTitle = [] { return std::optional<std::string>("Page"); };
        s.hasTab = [this] { return hasTab; };
        s.isFrontmostTab = [this] { return frontmost; };
        // Knows the two switches the agent's step reads; another key is reported as not set.
        s.userDefaultsBool = [this](std::string_view key) -> std::optional<bool> {
            if (key == "adminAllowForegroundControl")
                return allowForeground;
            if (key == "adminVisionEnabled")
                return visionEnabled;
            return std::nullopt;
        };
        s.htmlSelectionType = [] { return std::optional(HTMLSelectionType::all); };
        s.runCode = [this, r](const std::string& code, const ElementIDMap&,
                              ControlMode mode) -> std::expected<agent::Value, std::string> {
            {
                // The lock is released before onRun is called, because a hook may call copy(),
                // which takes the same mutex. Recording first also means that a run cancelled from
                // the hook is counted.
                std::lock_guard lock(r->mutex);
                r->runs.emplace_back(code, mode);
            }
            if (onRun)
                onRun();
            // Changes the observed tree so that repeating one action is not taken for a page that
            // stays as it was. Without it a run of equal clicks stops at the third.
            if (pageMovesOnRun)
                tree.pageContent = "<button id=3>Go</button><p>" + std::to_string(++actionsRun) + "</p>";
            if (outcomes.empty())
                return agent::Value{};
            auto outcome = outcomes.front();
            outcomes.pop_front();
            return outcome;
        };
        s.callPlanner = [this, r](const System2PlannerRequest& request) {
            {
                std::lock_guard lock(r->mutex);
                r->plans.push_back(request);
            }
            // lastReply is not used up, so it can answer all the remaining steps of a long run.
            if (replies.empty())
                return lastReply;
            auto reply = replies.front();
            replies.pop_front();
            return reply;
        };
        s.explainPlan = [this, r](const std::string& prompt) {
            std::lock_guard lock(r->mutex);
            r->explainPrompts.push_back(prompt);
            return explanation;
        };
        s.writeRunStatus = [r](const std::string& doc, std::string_view type, std::string_view key,
                               const nlohmann::ordered_json& value) {
            // The expectations check that each status goes to the session's own document and to
            // its system2 part. The value is kept as JSON text, which is why expected statuses
            // contain quotes, as in execution_outcome "natural_stop".
            std::lock_guard lock(r->mutex);
            EXPECT_EQ(doc, "sess-9");
            EXPECT_EQ(type, "system2");
            r->statuses.push_back(std::string(key) + " " + value.dump());
        };
        s.postCloudFunction = [r](std::string_view path, const nlohmann::ordered_json& body) {
            std::lock_guard lock(r->mutex);
            // Parsed again into the unordered JSON type, so comparisons do not depend on the order
            // of the keys.
            r->posts.emplace_back(std::string(path), json::parse(body.dump()));
        };
        s.postSystem2Event = [r](const std::string& session, const std::string& data,
                                 const std::optional<std::string>& feedback) {
            std::lock_guard lock(r->mutex);
            r->events.emplace_back(session, data, feedback);
        };
        s.verify = [this, r](const std::string&, const std::string& chat,
                             const platform::CancellationToken&) {
            // Runs before the lock is taken: a test may block the verifier here for seconds, and
            // the other fakes must still be able to record.
            if (duringVerify)
                duringVerify();
            std::lock_guard lock(r->mutex);
            r->verifierChats.push_back(chat);
            return verdict;
        };
        s.createAnnotationDoc = [r](const std::string&, const std::vector<Transition>&,
                                    const std::optional<std::string>& conclusion,
                                    const std::optional<std::string>&) {
            std::lock_guard lock(r->mutex);
            r->annotations.push_back(conclusion);
        };
        s.userId = [this] {
            // A hook before the id is returned, which lets a test hold the run back at the point
            // where the user id is read.
            if (onUserId)
                onUserId();
            return std::string("user-7");
        };
        s.memoryPageCount = [] { return std::size_t(2); };
        s.answerFromVisitedPages = [this](const std::string&, const std::string&) { return report; };
        s.progress = [r](const std::string& text) {
            std::lock_guard lock(r->mutex);
            r->progress.push_back(text);
        };
        s.backgroundDifferences = [this] { return background; };
        s.clearBackgroundDifferences = [] {};
        // Without these callables the agent has no external client, and neither metrics nor
        // reports are recorded.
        if (apiTab) {
            s.reportStatus = [r](std::string_view kind, const std::optional<platform::Image>&,
                                 const nlohmann::ordered_json& info) {
                std::lock_guard lock(r->mutex);
                // The "message" report carries an empty object, so a response that is not there is
                // recorded as empty text.
                const std::string response =
                    info.contains("response") ? info["response"].get<std::string>() : "";
                if (kind == "metric")
                    r->metrics.push_back(response);
                else
                    r->reports.push_back(std::string(kind) + " " + response);
            };
            s.tabScreenshot = [] { return std::optional(platform::Image(2, 2)); };
            s.sendExternalMessage = [](const platform::Image&) {};
        }
        return s;
    }

    // Creates the agent from the current fields and replaces an earlier one. The cancel token
    // comes from the harness, so cancelling the source reaches the agent. A test that needs other
    // parts fills OrvaneParts itself and assigns agent.
    Orvane& make(ControlMode mode = ControlMode::background) {
        OrvaneParts parts;
        parts.actionManager = manager;
        parts.services = services();
        parts.mode = mode;
        parts.token = cancel.token();
        parts.reports = &reports;
        agent = std::make_unique<Orvane>(std::move(parts));
        return *agent;
    }

    // The run alone; its reports may still be running.
    agent::OutcomePtr runOnly(const std::string& query = "What number appears?",
                              std::vector<Transition> earlier = {}) {
        // The test thread plays the main thread: it publishes the chat while the agent runs.
        auto running =
            std::async(std::launch::async, [&] { return agent->run(query, earlier, sessionRunArguments()); });
        // Each round waits 1 ms of real time and moves the manual clock on by one throttle
        // interval, which publishes pending chat changes. The agent needs this to go on, because
        // its wait for the page looks for the published monologue.
        while (running.wait_for(1ms) != std::future_status::ready)
            scheduler->advance(ActionManager::throttleInterval);
        // Also rethrows an exception that left the run.
        return running.get();
    }

    agent::OutcomePtr run(const std::string& query = "What number appears?",
                          std::vector<Transition> earlier = {}) {
        auto outcome = runOnly(query, std::move(earlier));
        // The returned outcome does not mean that the reports are finished. First the agent's own
        // tasks are awaited, then the shared background tasks, then the chat changes they caused,
        // so that a test can compare posts and messages without a race.
        EXPECT_TRUE(agent->waitForTasks(30s));
        EXPECT_EQ(platform::backgroundTasks().drainForTests(), platform::BackgroundTasks::Wait::idle);
        manager->waitForChatChanges();
        return outcome;
    }

    // The agent's messages: regular items' texts, then nothing of the monologue.
    std::vector<std::string> chatMessages() {
        std::vector<std::string> texts;
        for (const auto& item : manager->debugOutputManager().items())
            if (item.type.kind == DebugOutputItemKind::regular) {
                std::string text = item.message;
                // Trailing newlines are cut so that expected texts can be written without them.
                while (!text.empty() && text.back() == '\n')
                    text.pop_back();
                texts.push_back(text);
            }
        return texts;
    }
    // The lines of the first monologue item, or none when there is no such item.
    std::vector<std::string> monologueLines() {
        for (const auto& item : manager->debugOutputManager().items())
            if (item.type.kind == DebugOutputItemKind::monologue)
                return item.monologue;
        return {};
    }
    // Returns a copy of the first item of the kind, so the result stays usable after the chat has
    // changed.
    std::optional<DebugOutputItem> itemOf(DebugOutputItemKind kind) {
        for (const auto& item : manager->debugOutputManager().items())
            if (item.type.kind == kind)
                return item;
        return std::nullopt;
    }
};

// One row for each way a run can end, checked from all sides: the result, the agent's status, the
// chat, the run statuses, the metrics, and how often the planner and the script runner were
// called.
TEST(Orvane, EndingsGiveTheirMessagesStatusesMetricsAndResults) {
    const std::string click = block("click(3)");
    // The rows are filled by position, so a new field has to be added to all of them at the same
    // place.
    struct Case {
        const char* name;
        std::vector<std::string> plans;
        std::vector<LLMError> errors; // planning failures, before the plans
        // When set, answers each step after the queued replies. It is how a row reaches the last
        // step without listing 30 plans.
        std::optional<std::string> lastPlan;
        std::optional<LLMError> lastError;
        bool cancelAfterFirstRun = false;
        std::vector<std::string> messages;
        std::string status;
        std::vector<std::string> statuses;
        std::vector<std::string> metrics;
        OutcomeType result;
        std::size_t plannerCalls;
        std::size_t codeRuns;
    };
    // Indexes run from 0 to 29, so a run that uses up its steps makes 30 planner calls. In "stop()
    // after a click" just click(3) is run, and the type line after stop() is dropped. The
    // console-only row has no stop(), so the two metrics of an explicit stop are absent, though
    // its code still runs once. "step 29 without code" skips 30 times and ends with an empty
    // status and no message.
    const std::vector<Case> cases = {
        {"stop() on the first line",
         {block("stop()")},
         {},
         {},
         {},
         false,
         {},
         "natural stop",
         {"execution_outcome \"natural_stop\""},
         {"system2 outcome:natural stop", "system2 planning steps:0"},
         OutcomeType::success,
         1,
         0},
        {"stop() after a click",
         {block("click(3)\nstop()\ntype(3, \"x\")")},
         {},
         {},
         {},
         false,
         {},
         "natural stop",
         {"execution_outcome \"natural_stop\""},
         {"system2 outcome:natural stop", "system2 planning steps:0", "system2:natural stop"},
         OutcomeType::success,
         1,
         1},
        {"a console-only block",
         {block("console.log(1)")},
         {},
         {},
         {},
         false,
         {},
         "natural stop",
         {"execution_outcome \"natural_stop\""},
         {"system2:natural stop"},
         OutcomeType::success,
         1,
         1},
        {"step 29 after successes",
         {},
         {},
         click,
         {},
         false,
         {"The task stopped: it was not done after 30 steps. The last step: \"click(\"Go\")\"."},
         "timeout",
         {"execution_outcome \"timeout\""},
         {"system2 outcome:exhaust maxSteps", "system2 planning steps:29"},
         OutcomeType::timeout,
         30,
         30},
        {"step 29 without code",
         {},
         {},
         std::string("Nothing to do."),
         {},
         false,
         {},
         "",
         {},
         {},
         OutcomeType::failure,
         30,
         0},
        {"three network errors in a row",
         {},
         {LLMError::networkError(), LLMError::networkError(), LLMError::networkError()},
         {},
         {},
         false,
         {"network is unreachable, retrying...", "network is unreachable, retrying...",
          "cannot connect to internet, exiting"},
         "fail",
         {},
         {"system2 chatAsync error:networkError", "system2 chatAsync error:networkError",
          "system2 chatAsync error:networkError"},
         OutcomeType::failure,
         3,
         0},
        {"token limit with its text",
         {},
         {LLMError::tokenLimit("You have used up your tokens.")},
         {},
         {},
         false,
         {"You have used up your tokens."},
         "tokenLimit",
         {},
         {"system2 chatAsync error:tokenLimit(\"You have used up your tokens.\")"},
         OutcomeType::failure,
         1,
         0},
        {"the same error three times",
         {},
         {LLMError::unknownError("e"), LLMError::unknownError("e"), LLMError::unknownError("e")},
         {},
         {},
         false,
         {"Oops.", "Oops.", "Oops."},
         "fail",
         {},
         {"system2 chatAsync error:unknownError(\"e\")", "system2 chatAsync error:unknownError(\"e\")",
          "system2 chatAsync error:unknownError(\"e\")"},
         OutcomeType::failure,
         3,
         0},
        {"cancelled after the first step",
         {click},
         {},
         {},
         {},
         true,
         {"Okay, I’ll stop now."},
         "user cancel",
         {"execution_outcome \"user_cancel\""},
         {},
         OutcomeType::canceled,
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        // A new harness for each row, so no reply, message or post is carried over.
        Harness h;
        // Queued before the plans, as the row's failures come first.
        for (const auto& error : c.errors)
            h.replies.push_back(std::unexpected(error));
        h.plan(c.plans);
        if (c.lastPlan)
            h.lastReply = PlanningOutput{"s", *c.lastPlan, std::nullopt, std::nullopt};
        // The token is cancelled during the first script run. That step is still recorded, and the
        // check at the start of the second step ends the run, which gives one planner call and one
        // code run.
        if (c.cancelAfterFirstRun)
            h.onRun = [&h] { h.cancel.cancel(); };
        // Needed by the row that clicks 30 times: on an unchanged page it would stop as no
        // progress long before the step limit.
        h.pageMovesOnRun = true;
        h.make();
        const auto outcome = h.run();
        EXPECT_EQ(outcome->result(), c.result);
        EXPECT_TRUE(outcome->messages().empty());
        EXPECT_EQ(h.agent->outcomeStatus(), c.status);
        EXPECT_EQ(h.chatMessages(), c.messages);
        EXPECT_EQ(h.recorder->copy(h.recorder->statuses), c.statuses);
        EXPECT_EQ(h.recorder->copy(h.recorder->metrics), c.metrics);
        EXPECT_EQ(h.recorder->copy(h.recorder->plans).size(), c.plannerCalls);
        EXPECT_EQ(h.recorder->copy(h.recorder->runs).size(), c.codeRuns);
        EXPECT_FALSE(h.agent->isRunning());
        // Every ending reports the run; only a run that ended on its own asks whether the task was done.
        const auto posts = h.recorder->copy(h.recorder->posts);
        // An ASSERT, because the lookups below would otherwise add empty entries to the map and
        // hide what was really posted.
        ASSERT_EQ(posts.size(), 2u);
        // Looked up by path, so the order in which the two posts were sent does not matter.
        std::map<std::string, json> byPath(posts.begin(), posts.end());
        EXPECT_EQ(byPath["run_complete"]["run_status"], "system2: " + c.status);
        EXPECT_EQ(byPath["system2_event"]["system2_data"]["outcome"], c.status);
        // The item that asks whether the task was done appears exactly for the successful results.
        EXPECT_EQ(h.itemOf(DebugOutputItemKind::system2success).has_value(),
                  c.result == OutcomeType::success);
    }
}

// A button that does nothing, and a field the click cannot reach: the model asks for the same action
// on a page that stays as it was. The run stops on the third try and says what failed; it asks the
// model for no report or verdict and does not ask whether the task was done.
TEST(Orvane, TheSameActionOnAnUnchangedPageStopsTheRunWithItsCause) {
    // A failure text makes each click fail; without one each click succeeds. Both rows leave
    // pageMovesOnRun off, so the tree is the same at each step.
    struct Case {
        const char* name;
        std::optional<std::string> failure;
        std::string message;
    } cases[] = {
        {"the click runs and nothing happens", std::nullopt,
         "The task stopped: \"click(\"Go\")\" was tried 3 times in a row and the page did not change."},
        {"the click fails", "Element {textfield} does not have a .press action",
         "The task stopped: \"click(\"Go\")\" failed 3 times in a row on an unchanged page. The last "
         "failure: "
         "Element {textfield} does not have a .press action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        // The planner asks for click(3) again and again; nothing but the agent's own check can end
        // the run before the step limit.
        h.lastReply = PlanningOutput{"s", block("click(3)"), std::nullopt, std::nullopt};
        // 30 failures cover a run of full length. With too few, the queue would run dry and later
        // clicks would succeed, so a broken check would show up as a mixture of both cases.
        if (c.failure)
            for (int i = 0; i < 30; ++i)
                h.outcomes.push_back(std::unexpected(*c.failure));
        // A verdict that would report success, set to show that it is not asked for: the list of
        // verifier chats must stay empty.
        h.verdict = VerificationResult{"success", "done"};
        h.make();
        const auto outcome = h.run();
        EXPECT_EQ(outcome->result(), OutcomeType::failure);
        // Compared with the agent's own constant, while the written run status below is spelled
        // out as "no_progress".
        EXPECT_EQ(h.agent->outcomeStatus(), Orvane::noProgressStatus);
        // Steps 0, 1 and 2: the third try is still planned and run, and the run ends after it.
        EXPECT_EQ(h.recorder->copy(h.recorder->plans).size(), 3u);
        EXPECT_EQ(h.recorder->copy(h.recorder->runs).size(), 3u);
        ASSERT_FALSE(h.chatMessages().empty());
        // Only the last message is compared, since the closing text has to be what the user reads
        // at the end.
        EXPECT_EQ(h.chatMessages().back(), c.message);
        EXPECT_FALSE(h.itemOf(DebugOutputItemKind::system2success));
        EXPECT_TRUE(h.recorder->copy(h.recorder->verifierChats).empty());
        EXPECT_FALSE(h.agent->isRunning());
        const auto statuses = h.recorder->copy(h.recorder->statuses);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back(), "execution_outcome \"no_progress\"");
    }
}

// Covers planning errors that do not come three times in a row. Such a run goes on to the last
// step and ends there as a failure, without a timeout status.
TEST(Orvane, ErrorsThatAlternateOrComeAtTheLastStepEndThere) {
    struct Case {
        const char* name;
        int successesFirst;
        // Taken in turn through i % size: a list of two gives a, b, a, b, and a list of one
        // repeats its error.
        std::vector<LLMError> errors; // repeated until the run ends
        std::size_t plannerCalls;
        std::string lastMessage;
    } cases[] = {
        {"alternating errors run all 30 steps",
         0,
         {LLMError::unknownError("a"), LLMError::unknownError("b")},
         30,
         "Oops."},
        {"a network error at step 29",
         29,
         {LLMError::networkError()},
         30,
         "network is unreachable, retrying..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        // 29 clicks take the steps 0 to 28, so the first error meets step 29, the last one.
        for (int i = 0; i < c.successesFirst; ++i)
            h.plan({block("click(3)")});
        // 30 errors are enough for a run of full length, so the default stop() reply is not
        // reached.
        for (int i = 0; i < 30; ++i)
            h.replies.push_back(std::unexpected(c.errors[i % c.errors.size()]));
        // The 29 equal clicks need a page that changes, or the run would end as no progress.
        h.pageMovesOnRun = true;
        h.make();
        const auto outcome = h.run();
        EXPECT_EQ(outcome->result(), OutcomeType::failure);
        EXPECT_EQ(h.agent->outcomeStatus(), "fail");
        EXPECT_EQ(h.recorder->copy(h.recorder->plans).size(), c.plannerCalls);
        ASSERT_FALSE(h.chatMessages().empty());
        // The message of the network row still speaks of retrying, although the step was the last
        // and no further request follows; the planner count of 30 shows it.
        EXPECT_EQ(h.chatMessages().back(), c.lastMessage);
        // A run that ends through planning errors writes no run status.
        EXPECT_TRUE(h.recorder->copy(h.recorder->statuses).empty());
    }
}

// The rows follow the checks of decideBackground in their order: the switch unset or off, a mode
// that is background already, the tab in front, the tab behind, and no tab.
TEST(Orvane, ControlModeFollowsTheSwitchTheTabAndStaysInBackground) {
    struct Case {
        const char* name;
        std::optional<bool> allowed;
        // start is the mode the agent is created with, ran is the mode the script runner was
        // given, and after is the agent's mode once the run is over.
        ControlMode start;
        bool hasTab;
        bool frontmost;
        ControlMode ran;
        ControlMode after;
    } cases[] = {
        {"switch unset", std::nullopt, ControlMode::foreground, true, true, ControlMode::background,
         ControlMode::background},
        {"switch off", false, ControlMode::foreground, true, true, ControlMode::background,
         ControlMode::background},
        {"allowed, already background", true, ControlMode::background, true, true, ControlMode::background,
         ControlMode::background},
        {"allowed, front tab", true, ControlMode::foreground, true, true, ControlMode::foreground,
         ControlMode::foreground},
        {"allowed, tab behind", true, ControlMode::foreground, true, false, ControlMode::background,
         ControlMode::background},
        {"allowed, no tab", true, ControlMode::foreground, false, false, ControlMode::foreground,
         ControlMode::foreground},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        h.allowForeground = c.allowed;
        h.hasTab = c.hasTab;
        h.frontmost = c.frontmost;
        // The stop() after the click keeps the run to one script, so there is a single mode to
        // compare.
        h.plan({block("click(3)\nstop()")});
        h.make(c.start);
        h.run();
        auto runs = h.recorder->copy(h.recorder->runs);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].second, c.ran);
        EXPECT_EQ(h.agent->mode(), c.after);

        // A later run of the same agent keeps a switch to background even with the tab in front.
        h.frontmost = true;
        h.plan({block("click(3)\nstop()")});
        h.run();
        runs = h.recorder->copy(h.recorder->runs);
        // The recorder keeps the first run's entry, so the second run is entry 1. The row without
        // a tab stays in foreground, because the frontmost value is not asked for there.
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[1].second, c.after);
    }
}

// A failed step's outcome names its error: with an empty outcome the model repeated the step.
TEST(Orvane, RecordsJoinStepEntriesAndAFailedStepNamesItsError) {
    // One run with an earlier transition, a failed step, a successful step and a stop, followed
    // through the history, the executed code, the trajectory, the run statuses and the posted
    // records.
    ScopedLoggerCapture capture;
    Harness h;
    h.plan({"First.\n```javascript\nclick(3)\n```", "Second.\n```javascript\ntype(3, \"x\")\n```",
            block("stop()")});
    // The line break in the error is deliberate. The history joins it into one line, while the
    // trajectory and the run status keep it.
    h.outcomes.push_back(std::unexpected(std::string("click: failure. \nElement {textfield Name} is gone")));
    h.outcomes.push_back(agent::Value{});
    // Two lines, to show that each line of the explanation gets its own comment sign in the
    // executed code.
    h.explanation = std::string("Line one\nline two");
    h.make();
    // A transition of an earlier run. It opens the history as "<step 0>" in the header, and the
    // new run counts its own steps from 0 again.
    Transition earlier;
    earlier.action = "open(\"http://page.test/\")";
    earlier.outcome = "success";
    h.run("q", {earlier});

    const std::string header =
        "Actions that I have taken in the past:\n<step 0>\n<action>\nopen(\"http://page.test/\")\n"
        "</action>\n<outcome>\nsuccess\n</outcome>\n</step 0>\n";
    // click(3) is replaced by its annotation inside the reply, with the prose and the fence kept
    // around it.
    const std::string step0 =
        "<step 0>\npageURL: http://page.test/\npageTitle: Page\n<action>\nFirst.\n"
        "```javascript\nclick(\"Go\")//id: 3, frame: (1.0, 2.0, 3.0, 4.0)\n```\n</action>\n"
        "<outcome>\nfailed: click: failure. Element {textfield Name} is gone\n</outcome>\n</step 0>";
    // In this text the type call keeps its number: it is expected without an element's name or
    // frame.
    const std::string step1 =
        "<step 1>\npageURL: http://page.test/\npageTitle: Page\n<action>\nSecond.\n"
        "```javascript\ntype(3, \"x\")\n```\n</action>\n<outcome>\nsuccess\n</outcome>\n"
        "</step 1>";
    // The stop adds no entry, so the history ends with the second step.
    EXPECT_EQ(h.agent->actionHistory(), header + step0 + step1);
    // Two entries for three planner replies: the stop ran no code. Each entry joins the
    // explanation as comments, the annotated code and the outcome.
    EXPECT_EQ(h.agent->executedCode(),
              (std::vector<std::string>{"// Line one\n//line two\nclick(\"Go\")//id: 3, frame: (1.0, 2.0, "
                                        "3.0, 4.0)\n\n// outcome: failed: "
                                        "click: failure. Element {textfield Name} is gone",
                                        "// Line one\n//line two\ntype(3, \"x\")\n\n// outcome: success"}));

    const auto plans = h.recorder->copy(h.recorder->plans);
    ASSERT_EQ(plans.size(), 3u);
    // Each request carries the history up to the step before it: the first has just the header,
    // the second also the failed step with its cause.
    EXPECT_EQ(plans[0].actionHistory, header);
    EXPECT_EQ(plans[1].actionHistory, header + step0);
    EXPECT_EQ(plans[0].agentType, AgentType::S0Worker);
    EXPECT_EQ(plans[0].goal, llmGoal::orvane_system2_planner);
    EXPECT_EQ(plans[0].sessionId, "sess-9");
    EXPECT_EQ(plans[0].currentPageContent, "<button id=3>Go</button>");
    // The page each step is planned on, for the model's "Current page" line.
    EXPECT_EQ(plans[1].extraFields,
              (nlohmann::ordered_json{{"url", "http://page.test/"}, {"page_title", "Page"}}));

    const auto trajectory = h.agent->trajectory();
    // Position 0 is the earlier transition, 1 the failed click, 2 the successful type and 3 the
    // stop.
    ASSERT_EQ(trajectory.size(), 4u);
    EXPECT_EQ(trajectory[1].outcome,
              "sys2 execution error:click: failure. \nElement {textfield Name} is gone");
    EXPECT_EQ(trajectory[1].action, "click(\"Go\")//id: 3, frame: (1.0, 2.0, 3.0, 4.0)\n");
    EXPECT_EQ(trajectory[2].outcome, "success");
    EXPECT_EQ(trajectory[2].explanation, "Line one\nline two");
    EXPECT_EQ(trajectory[3].outcome, "natural stop");
    // The stop also gets the state of its own step: the tree text, the full-page snapshot, and the
    // address and title from the controller.
    EXPECT_EQ(trajectory[3].state.a11yTree, "<button id=3>Go</button>");
    EXPECT_EQ(trajectory[3].state.screenshot, "ZnVsbA==");
    EXPECT_EQ(trajectory[3].state.browserURL, "http://page.test/");
    EXPECT_EQ(trajectory[3].state.browserPageTitle, "Page");
    EXPECT_EQ(trajectory[3].state.frontmostApp, "KevoltaBrowser");
    EXPECT_EQ(
        h.recorder->copy(h.recorder->statuses),
        (std::vector<std::string>{"execution_error \"click: failure. \\nElement {textfield Name} is gone\"",
                                  "execution_outcome \"natural_stop\""}));

    // The session record: states under the positions of the new transitions only.
    const auto posts = h.recorder->copy(h.recorder->posts);
    std::map<std::string, json> byPath(posts.begin(), posts.end());
    const auto& data = byPath["system2_event"]["system2_data"];
    EXPECT_EQ(data["trajectory"].size(), 4u);
    EXPECT_EQ(data["states"].size(), 2u); // the successful step and the stop
    // The key is the position in the whole trajectory, the earlier transition included, so the
    // successful step is under "2" and not under "1".
    EXPECT_EQ(data["states"]["2"]["atree"], "<tree/>");
    EXPECT_EQ(data["states"]["2"]["image"], "d2luZG93");
    EXPECT_EQ(byPath["system2_event"]["user_id"], "user-7");
    // The end state lists the two steps whose code was run in this run.
    EXPECT_EQ(byPath["run_complete"]["end_state"]["actionHistory"].size(), 2u);
}

// Follows the marks from the switch to the two places where they show: the images of the planner
// request and the element named in the recorded action.
TEST(Orvane, VisionSetsTheImagesAndItsBoxesReplaceTreeIds) {
    struct Case {
        const char* name;
        std::optional<bool> vision;
        std::vector<std::string> images;
        std::string ranAnnotation;
    } cases[] = {
        {"vision off", false, {}, "click(\"Go\")//id: 3, frame: (1.0, 2.0, 3.0, 4.0)\n"},
        {"vision on", true, {"bWFya3M="}, "click(\"Marked Go\")//id: 3, frame: (5.0, 6.0, 7.0, 8.0)Vision\n"},
        {"vision unset counts as on",
         std::nullopt,
         {"bWFya3M="},
         "click(\"Marked Go\")//id: 3, frame: (5.0, 6.0, 7.0, 8.0)Vision\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        h.visionEnabled = c.vision;
        // Set in each row, so the row with vision off shows that the agent does not use marks that
        // are there.
        h.marks.screenshot = "bWFya3M=";
        // The same id as the tree's button but with another text and frame, so the annotation
        // tells which of the two won.
        h.marks.boxes.insert_or_assign(3, BrowserBoundingBox(ElementType::Vision, {5, 6, 7, 8}, "Marked Go"));
        // The stop() ends the run after one request, and the click is the first transition of the
        // trajectory.
        h.plan({block("click(3)\nstop()")});
        h.make();
        h.run();
        const auto plans = h.recorder->copy(h.recorder->plans);
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_EQ(plans[0].images, c.images);
        const auto trajectory = h.agent->trajectory();
        ASSERT_FALSE(trajectory.empty());
        EXPECT_EQ(trajectory[0].action, c.ranAnnotation);
    }
}

TEST(Orvane, ExplanationPromptAndItsFallback) {
    // Has both things the fallback has to deal with: the words "accessibility tree" and a code
    // block.
    const std::string plan = "I will use the accessibility tree.\n```javascript\nclick(3)\n```\n";
    const std::string expectedPrompt =
        "respond with the following plan but exclude \"id\" numbers, \"accessibility tree\", \"HTML\" and "
        "code. "
        "Make your response easy to understand by normal people.\ntranslate anything  \"function-like\" to "
        "\"action\".\n\n⸻\n\nExample Input:\n\n<plan>\nI will need to use click(34) to click on search "
        "button to "
        "search avaliable restaurants\n</plan>\n⸻\n\nExample Output:\nI will search avaliable restuarants by "
        "clicking on search button\n⸻\n⸻\nInput:\n<plan>\n" +
        plan + "\n</plan>\n⸻\nYour turn:";
    // The prompt is compared whole, its example and spacing included, so a change of wording in
    // explanationPrompt has to be made here too.
    EXPECT_EQ(Orvane::explanationPrompt(plan), expectedPrompt);

    ScopedLoggerCapture capture;
    Harness h;
    // With the request failing, the text shown has to come from the planner's own reply.
    h.explanation = std::unexpected(LLMError::noResponse());
    h.plan({plan, block("stop()")});
    h.make();
    h.run();
    // The stop step asks for an explanation as well, so just the first prompt belongs to this
    // plan.
    EXPECT_EQ(h.recorder->copy(h.recorder->explainPrompts).front(), expectedPrompt);
    const auto lines = h.monologueLines();
    // In the fallback "the accessibility tree" has become "the current page" and the code block is
    // gone. The monologue may hold other lines, so the text is searched for among them.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I will use the current page.\n"), lines.end())
        << ::testing::PrintToString(lines);
}

// The first step succeeds and the second stops without code, which is the kind of run that looks
// for an answer in the visited pages and tells what was met in background control.
TEST(Orvane, ReportAnswerAndBackgroundNoticeAfterASuccessfulStep) {
    ScopedLoggerCapture capture;
    Harness h;
    h.report = "<b>42</b>";
    // The notice names the kind of item; the count of 2 does not appear in it.
    h.background = {{"popup button", 2}};
    h.plan({block("click(3)"), block("stop()")});
    h.make();
    h.run();
    const auto website = h.itemOf(DebugOutputItemKind::website);
    ASSERT_TRUE(website);
    EXPECT_EQ(website->type.text, "<b>42</b>"); // carried as text, never as markup
    EXPECT_EQ(website->message, "");
    const auto messages = h.chatMessages();
    EXPECT_NE(
        std::find(messages.begin(), messages.end(),
                  "During background execution, the agent encounter the following items:\npopup button\n\n"
                  "Note: Agent handle them better when tab is presented in foreground."),
        messages.end());
    const auto progress = h.recorder->copy(h.recorder->progress);
    // Checks that each text was sent at some point, not their order or number.
    for (const char* text :
         {"wait for page to load", "reading browser", "gathering action plan", "analyzing plan...",
          "confirmed plan, executing...", "generating report, in progress", "tailoring report"})
        EXPECT_NE(std::find(progress.begin(), progress.end(), text), progress.end()) << text;
}

// With HTML perception the run ends after a single reading: no planner request, an empty status
// and a failure result, whether or not the page could be parsed.
TEST(Orvane, HtmlPerceptionObservesOnceAndPlansNothing) {
    struct Case {
        const char* name;
        bool parses;
        std::vector<std::string> errors;
    } cases[] = {{"parsed", true, {}}, {"rejected", false, {"Failed to parse HTML."}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        h.make();
        // The default fake accepts any HTML, so the rejecting formatter is put into freshly built
        // parts and the agent made above is replaced.
        if (!c.parses) {
            OrvaneParts parts;
            parts.actionManager = h.manager;
            parts.services = h.services();
            parts.services.formatInteractiveElements = [](const std::string&) {
                return std::optional<std::string>();
            };
            parts.reports = &h.reports;
            h.agent = std::make_unique<Orvane>(std::move(parts));
        }
        // Set on the agent that is really run, and so after the replacement.
        h.agent->setPerception(PerceptionOption::HTML);
        const auto outcome = h.run();
        EXPECT_TRUE(h.recorder->copy(h.recorder->plans).empty());
        EXPECT_EQ(h.agent->outcomeStatus(), "");
        EXPECT_EQ(outcome->result(), OutcomeType::failure);
        std::vector<std::string> parseErrors;
        // Other errors may be logged during the run; just the texts that start with "Failed" are
        // compared.
        for (const auto& text : capture.texts(LogLevel::error))
            if (text.starts_with("Failed"))
                parseErrors.push_back(text);
        EXPECT_EQ(parseErrors, c.errors);
    }
}

// Follows a verdict into three places: the reported run status, the model_verification status and
// the annotation record.
TEST(Orvane, VerifierVerdictBecomesTheReportedStatus) {
    struct Case {
        // "SUCCESS" counts as success in spite of its case, and "unsure" counts as a failure. The
        // two statuses use the normalised word, while the annotation keeps the verifier's own.
        // Without a verdict the run's status is reported and the annotation has no conclusion.
        const char* name;
        ServerResult<VerificationResult> verdict;
        std::string runStatus;
        std::vector<std::string> statuses;
        std::optional<std::string> annotated;
    } cases[] = {
        {"upper-case success",
         VerificationResult{"SUCCESS", "done"},
         "system2: success",
         {"execution_outcome \"natural_stop\"", "model_verification {\"success\":\"done\"}"},
         "SUCCESS"},
        {"anything else fails",
         VerificationResult{"unsure", "hm"},
         "system2: failure",
         {"execution_outcome \"natural_stop\"", "model_verification {\"failure\":\"hm\"}"},
         "unsure"},
        {"a failed verifier keeps the status",
         std::unexpected(LLMError::noResponse()),
         "system2: natural stop",
         {"execution_outcome \"natural_stop\""},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        h.verdict = c.verdict;
        h.plan({block("click(3)\nstop()")});
        h.make();
        // Added before the run so that the chat handed to the verifier begins with known text.
        h.manager->addTrajectoryStep("assistant", std::nullopt, {"first", "second"});
        h.run();
        const auto posts = h.recorder->copy(h.recorder->posts);
        std::map<std::string, json> byPath(posts.begin(), posts.end());
        EXPECT_EQ(byPath["run_complete"]["run_status"], c.runStatus);
        EXPECT_EQ(byPath["run_complete"]["doc_id"], "sess-9");
        EXPECT_EQ(byPath["run_complete"]["end_state"]["state"], "system2");
        EXPECT_EQ(h.recorder->copy(h.recorder->statuses), c.statuses);
        EXPECT_EQ(h.recorder->copy(h.recorder->annotations),
                  std::vector<std::optional<std::string>>{c.annotated});
        const auto chats = h.recorder->copy(h.recorder->verifierChats);
        ASSERT_EQ(chats.size(), 1u);
        // "first", a line break and "second" are 5 + 1 + 6 = 12 characters; what the run itself
        // added comes after them.
        EXPECT_EQ(chats[0].substr(0, 12), "first\nsecond");
    }
}

// A verdict that comes before the run has returned goes into the report of a run that ended on its
// own, but a stopped or timed-out run stays so, in its result and in its report.
TEST(Orvane, AQuickVerdictNeverTurnsAStoppedOrTimedOutRun) {
    // All rows get the same failing verdict. Only the natural stop takes it into its report, and
    // even there the run's result stays success, since the verdict changes what is reported and
    // not what is returned.
    struct Case {
        const char* name;
        bool cancelAfterFirstRun;
        std::optional<std::string> lastPlan;
        OutcomeType result;
        std::string reported;
    } cases[] = {
        {"stopped", true, std::nullopt, OutcomeType::canceled, "system2: user cancel"},
        {"step limit", false, block("click(3)"), OutcomeType::timeout, "system2: timeout"},
        {"natural stop", false, std::nullopt, OutcomeType::success, "system2: failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        h.verdict = VerificationResult{"failure", "not done"};
        if (c.lastPlan)
            h.lastReply = PlanningOutput{"s", *c.lastPlan, std::nullopt, std::nullopt};
        else
            h.plan({block(c.cancelAfterFirstRun ? "click(3)" : "click(3)\nstop()")});
        if (c.cancelAfterFirstRun)
            h.onRun = [&h] { h.cancel.cancel(); };
        // The step-limit row repeats one click 30 times and must not end as no progress.
        h.pageMovesOnRun = true;
        // The run goes on only once the verifier has written its verdict.
        h.onUserId = [&h] {
            // An annotation is recorded once the verdict is there, so its arrival is the signal to
            // go on. The wait has a limit of 5000 rounds of 1 ms; after that the run goes on and
            // the comparison below decides.
            for (int i = 0; i < 5000 && h.recorder->copy(h.recorder->annotations).empty(); ++i)
                std::this_thread::sleep_for(1ms);
        };
        h.make();
        const auto outcome = h.run();
        EXPECT_EQ(outcome->result(), c.result);
        const auto posts = h.recorder->copy(h.recorder->posts);
        std::map<std::string, json> byPath(posts.begin(), posts.end());
        EXPECT_EQ(byPath["run_complete"]["run_status"], c.reported);
    }
}

// The agent goes (its session ends) while the verifier still waits for the back end: the destruction
// waits for no report, the verifier's token is cancelled, and what it does afterwards reaches nothing
// the agent owned and sends nothing more.
TEST(Orvane, GoingWhileTheVerifierRunsCancelsTheReportsWithoutWaiting) {
    ScopedLoggerCapture capture;
    Harness h;
    h.verdict = VerificationResult{"success", "done"};
    h.plan({block("click(3)\nstop()")});
    // Tells the test that the verifier has been entered. Setting a promise twice throws, so the
    // verifier may be called just once in this test.
    std::promise<void> verifying;
    std::promise<void> agentGone;
    auto gone = agentGone.get_future().share();
    // Atomic because the verifier's thread writes it and the test thread reads it.
    std::atomic<bool> goneFirst = false;
    h.duringVerify = [&] {
        verifying.set_value();
        // True when the test set agentGone within 10 s. If destroying the agent waited for the
        // verifier, the promise could not be set in that time, and the flag would stay false
        // instead of the test hanging.
        goneFirst = gone.wait_for(10s) == std::future_status::ready;
    };
    h.make();
    // runOnly, because run() would wait for the reports, and the verifier waits for something this
    // thread does later.
    EXPECT_EQ(h.runOnly()->result(), OutcomeType::success);
    // Makes sure that the verifier is really running when the agent goes.
    verifying.get_future().wait();
    h.agent.reset();
    agentGone.set_value();
    // The hook uses this test's local variables by reference, so the tasks must be finished before
    // the test returns. Draining is possible without the agent because the task queue belongs to
    // the harness.
    EXPECT_EQ(h.reports.drainForTests(), platform::BackgroundTasks::Wait::idle);
    EXPECT_TRUE(goneFirst) << "the destruction waited for the verifier";
    // Other posts may have been sent before the agent went, so just the closing report is ruled
    // out.
    for (const auto& [path, body] : h.recorder->copy(h.recorder->posts))
        EXPECT_NE(path, "run_complete") << "a report after the agent went";
    EXPECT_TRUE(h.recorder->copy(h.recorder->annotations).empty());
}

// The result item is answered through its own actions. An item that is no longer in the chat posts
// no feedback and brings no thanks.
TEST(Orvane, ResultItemLikeAndDislikePostFeedbackOnlyForAShownItem) {
    struct Case {
        const char* name;
        System2Feedback feedback;
        bool removeFirst;
        std::optional<std::string> thanks;
        // The first label, "None", is posted by the run itself; the feedback adds the second.
        std::vector<std::string> labels;
    } cases[] = {
        {"like", System2Feedback::like, false, "Glad you liked it! 😊", {"None", "human.like"}},
        {"dislike",
         System2Feedback::dislike,
         false,
         "I'll improve myself next time! 😊",
         {"None", "human.dislike"}},
        {"like on a removed item", System2Feedback::like, true, std::nullopt, {"None"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedLoggerCapture capture;
        Harness h;
        h.plan({block("stop()")});
        h.make();
        h.run("Find the number");
        // A copy, so its action can still be called after the chat has been cleared, as happens
        // when the user answers an item that has just gone.
        auto item = h.itemOf(DebugOutputItemKind::system2success);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->message, "Find the number");
        // The item must stay separate, so that its question is not merged with a neighbouring
        // message.
        EXPECT_FALSE(item->allowMerge);
        if (c.removeFirst)
            h.manager->clearChat();
        const auto& actions = *item->type.successActions;
        (c.feedback == System2Feedback::like ? actions.yesAction : actions.noAction)(*item);
        // Posting the feedback and changing the chat do not finish within the call, so both are
        // awaited before anything is compared.
        h.manager->waitForChatChanges();
        EXPECT_EQ(platform::backgroundTasks().drainForTests(), platform::BackgroundTasks::Wait::idle);
        std::vector<std::string> labels;
        for (const auto& [session, data, label] : h.recorder->copy(h.recorder->events)) {
            EXPECT_EQ(session, "sess-9");
            // The feedback is posted with the same history as the run's own event.
            EXPECT_EQ(data, h.agent->actionHistory());
            labels.push_back(label.value_or("(none)"));
        }
        EXPECT_EQ(labels, c.labels);
        const auto regular = h.chatMessages();
        // The run itself leaves no regular message, so the thanks are the only one.
        if (c.thanks)
            EXPECT_EQ(regular, std::vector<std::string>{*c.thanks});
        // An answered item is taken out of the chat, so the question cannot be answered twice.
        EXPECT_FALSE(h.itemOf(DebugOutputItemKind::system2success) && !c.removeFirst);
    }
}

// The real client on the stub: a dropped connection is a network error, retried on the next step.
TEST(Orvane, DroppedConnectionsAreRetriedThenEndTheRun) {
    ScopedLoggerCapture capture;
    test::StubServer stub;
    testing::FakeAccount account;
    account.signIn("user-7", "dev@example.test");
    // Declared before the harness and so destroyed after it, since the agent's planner callable
    // refers to it.
    KevoltaServer server(account.context(testing::stubConfiguration(stub)));
    // The stub closes the connection before it sends headers, so the client gets no response to
    // read.
    const json drop = {{"drop", "before_headers"}};
    // Six drops are scripted, while the run ends after three failed steps.
    stub.setScenario(
        {{"routes", {testing::route("POST", "/v2/planner/system2", {drop, drop, drop, drop, drop, drop})}}});
    Harness h;
    h.make();
    OrvaneParts parts;
    parts.actionManager = h.manager;
    parts.services = h.services();
    // Just the planner goes through the real client; the other callables are the harness's fakes.
    parts.services.callPlanner = [&server](const System2PlannerRequest& request) {
        return server.callSystem2Planner(request);
    };
    parts.reports = &h.reports;
    // Replaces the agent made above, whose planner is the scripted one.
    h.agent = std::make_unique<Orvane>(std::move(parts));
    const auto outcome = h.run();
    EXPECT_EQ(outcome->result(), OutcomeType::failure);
    EXPECT_EQ(h.chatMessages(), (std::vector<std::string>{"network is unreachable, retrying...",
                                                          "network is unreachable, retrying...",
                                                          "cannot connect to internet, exiting"}));
    EXPECT_EQ(h.agent->errorHandler().error(), "networkError");
    // Three errors of the same kind in a row: the first two are answered with a retry at the next
    // step, the third ends the run.
    EXPECT_EQ(h.agent->errorHandler().count(), 3);
}

} // namespace
} // namespace kv::app
