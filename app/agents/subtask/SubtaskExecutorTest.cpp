// The subtask loop with fake tab, planner, script runner and verifier: replay, the iteration count,
// reading the planner's reply, classifying script results, the histories, verification with its
// tolerance, the reports at the end and the direct entry.

#include "app/agents/subtask/SubtaskExecutor.h"

#include "app/agents/system1/AgentChatItems.h"

#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "app/services/server/testing/BackendFixture.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using agent::OutcomeType;
using nlohmann::json;
using testing::offMain;

// Drives whole runs of the executor against a scripted environment. ExecutorHarness hands it fake
// services that take their answers from queues and note each call in a shared ExecutorRecorder,
// and the tests then compare the recorded requests, statuses, events and uploads with the expected
// ones. The usual order is to set the harness's fields, call make(), then loop(), which also waits
// for the background work so that the recorder can be read afterwards. An empty queue falls back
// to a default answer, so a test scripts only what it is about.
constexpr const char* clickReply =
    "<explanation>\nI click Go.\n</explanation>\n```javascript\nclick(\"Go\");\n```";
// Its program returns a value, which sends the step to the verifier, and its two pivotal ids match
// boxes in the fake page reading.
constexpr const char* returnReply =
    "pivotal ids: 1, 2\n<explanation>\nI read the number.\n</explanation>\n```javascript\nreturn 42;\n```";

// Held by shared pointer, so a service that is still running in a background task can write to it
// whatever has become of the harness. The mutex is taken by the fakes for scripts, statuses,
// uploads and events.
struct ExecutorRecorder {
    std::mutex mutex;
    std::vector<std::string> statuses; // "<key> <value>"
    std::vector<System2PlannerRequest> plannerRequests;
    std::vector<SubtaskScriptRun> scriptRuns;
    std::vector<VerificationRequest> verifications;
    std::vector<json> events;
    std::vector<std::string> uploads; // "<session id> <steps> <conclusion>"
    std::vector<std::string> replays;
};

// Owns everything one run needs. The service lambdas point back at this object, so it must stay in
// place and outlive the work they do.
struct ExecutorHarness {
    std::shared_ptr<testing::ManualScheduler> scheduler = std::make_shared<testing::ManualScheduler>();
    std::shared_ptr<testing::FakeTab> tab;
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    std::shared_ptr<ExecutorRecorder> recorder = std::make_shared<ExecutorRecorder>();
    // Planner answers, used from the front. Once the queue is empty, defaultReply is returned for
    // each further request.
    std::deque<ServerResult<PlanningOutput>> replies;
    std::string defaultReply = clickReply;
    std::deque<System2Runner::Result> scripts;
    std::deque<ServerResult<VerificationResult>> verdicts;
    // An absent key and a key mapped to nullopt both read as "not configured", so a test table can
    // state the default explicitly.
    std::map<std::string, std::optional<bool>> bools;
    std::map<std::string, std::optional<std::int64_t>> ints;
    // The replay service returns this very pointer, which lets a test tell a replayed outcome from
    // a newly made one by identity.
    agent::OutcomePtr replayOutcome = agent::OutcomeV2::make(OutcomeType::success);
    std::optional<std::string> tabURL = "http://page.test/go";
    bool skipEvent = false;
    bool internalUser = false;
    // Called inside the upload with its token.
    std::function<void(const platform::CancellationToken&)> duringUpload;
    // Declared last, so it is destroyed first, while the queues and the recorder that its services
    // use still exist.
    std::unique_ptr<SubtaskExecutor> executor;

    ExecutorHarness() {
        ConversationServices conversation;
        conversation.scheduler = scheduler;
        tab = testing::FakeTab::make(conversation);
        manager = tab->actionManager();
        manager->setCurrentSessionId("sess-1");
        tab->setPage("Conversation page", "http://conversation.test/", "tree");
        tab->setAgentIsRunning(true);
        // The scheduler is driven by hand, so work queued while the tab was set up has to be run
        // here, before the test body starts.
        scheduler->runUntilQuiet(10ms);
    }

    // Builds a new set of fakes on each call. Most behaviour is looked up through the harness when
    // a service is called, so changing a queue or a switch after make() still takes effect.
    SubtaskServices services() {
        SubtaskServices s;
        auto r = recorder;
        s.waitForPage = [](const platform::CancellationToken&) {};
        s.readPage = [] {
            SubtaskPageReading reading;
            reading.atree = "<button id=1>Go</button>";
            // Three boxes with the ids 0 to 2 and the descriptions "box 0" to "box 2", which is
            // why click(1) shows up as "box 1" in the expected texts.
            for (long long id = 0; id < 3; ++id)
                reading.mapping.insert_or_assign(
                    id, BrowserBoundingBox(ElementType::HTML, {1, 2, 3, 4}, "box " + std::to_string(id)));
            reading.focusedElementXML = "<focused/>";
            return reading;
        };
        s.vision = [](const SubtaskBoxes&, HTMLSelectionType,
                      double threshold) -> std::optional<SubtaskVision> {
            // Placed inside the fake, so the threshold is checked in each test that runs with
            // vision on.
            EXPECT_EQ(threshold, 0.2);
            return SubtaskVision{"IMG", {}};
        };
        // Differs on purpose from the tree in readPage, so that a test can tell the recorded state
        // from what the planner was sent.
        s.stateTree = [] { return std::string("<tree/>"); };
        s.tabURL = [this] { return tabURL; };
        s.tabTitle = [] { return std::optional<std::string>("Executor page"); };
        s.agentIsRunning = [tab = tab] { return tab->agentIsRunning(); };
        s.runScript = [this, r](const SubtaskScriptRun& run) {
            std::lock_guard lock(r->mutex);
            r->scriptRuns.push_back(run);
            // With nothing queued the script succeeds and returns nil, which counts as a success
            // without a value.
            System2Runner::Result result = agent::Value();
            if (!scripts.empty()) {
                result = scripts.front();
                scripts.pop_front();
            }
            // One step is used per run, whether it succeeded or failed, so the executor's step
            // count equals the number of script runs when it starts at 0.
            return SubtaskScriptResult{result, run.step + 1};
        };
        s.replay = [this, r](const std::string& code, const std::string&) {
            r->replays.push_back(code);
            return replayOutcome;
        };
        s.fullPageJPEG = [] { return std::optional<std::string>("FULLPAGE"); };
        s.callPlanner = [this, r](const System2PlannerRequest& request) -> ServerResult<PlanningOutput> {
            r->plannerRequests.push_back(request);
            if (!replies.empty()) {
                auto reply = replies.front();
                replies.pop_front();
                return reply;
            }
            return PlanningOutput{"", defaultReply, std::nullopt, std::nullopt};
        };
        s.verify = [this, r](const VerificationRequest& request) -> ServerResult<VerificationResult> {
            r->verifications.push_back(request);
            // Without a queued verdict the verifier agrees, so tests about other things end after
            // one returning program.
            if (verdicts.empty())
                return VerificationResult{"success", "done"};
            auto verdict = verdicts.front();
            verdicts.pop_front();
            return verdict;
        };
        s.writeRunStatus = [r](const std::string& doc, std::string_view type, std::string_view key,
                               const nlohmann::ordered_json& value) {
            // These two checks hold for every status a harness run writes: the document is the
            // conversation's session, not the subtask's own id.
            EXPECT_EQ(doc, "sess-1");
            EXPECT_EQ(type, "orvane1_subtask");
            std::lock_guard lock(r->mutex);
            r->statuses.push_back(std::string(key) + " " + value.dump());
        };
        s.upload = [this, r](const std::string& id, const std::vector<Transition>& trajectory,
                             const std::optional<VerificationResult>& verdict,
                             const platform::CancellationToken& token) {
            // Called before the lock is taken, so a test can block an upload here without blocking
            // the other fakes on the recorder's mutex.
            if (duringUpload)
                duringUpload(token);
            std::lock_guard lock(r->mutex);
            r->uploads.push_back(id + " " + std::to_string(trajectory.size()) + " " +
                                 (verdict ? verdict->conclusion : std::string("none")));
        };
        s.sendEvent = [r](const nlohmann::ordered_json& event, const platform::CancellationToken&) {
            std::lock_guard lock(r->mutex);
            // Going through text turns the ordered object into plain json, the type the recorder
            // stores and the tests compare.
            r->events.push_back(json::parse(event.dump()));
        };
        s.errorMessage = [](const LLMError& error) {
            return error.text().empty() ? error.description() : error.text();
        };
        s.adminBool = [this](std::string_view key) {
            auto found = bools.find(std::string(key));
            // A stored nullopt is passed on as it is, so the executor's own default applies.
            return found == bools.end() ? std::nullopt : found->second;
        };
        s.adminInt = [this](std::string_view key) {
            auto found = ints.find(std::string(key));
            return found == ints.end() ? std::nullopt : found->second;
        };
        s.skipEventWrite = [this] { return skipEvent; };
        s.user = [this] { return std::optional<SubtaskUser>(SubtaskUser{"user-7", internalUser}); };
        s.clock = clock;
        // A fixed value makes the ids predictable: its first six characters, ABCDEF, are the
        // subtask's part of "sess-1_subtask_ABCDEF".
        s.uuid = [] { return std::string("ABCDEF12-3456-4789-8ABC-DEF012345678"); };
        return s;
    }

    // Replaces any earlier executor. The mode and the starting step are left at their defaults, so
    // a test that needs others builds its own SubtaskExecutorParts.
    SubtaskExecutor& make(std::optional<int> iterations = 1, platform::CancellationToken token = {},
                          int tolerance = 1) {
        SubtaskExecutorParts parts;
        parts.actionManager = manager;
        parts.maxSteps = 30;
        parts.maxSubtaskPlanningIterations = iterations;
        parts.tolerance = tolerance;
        parts.services = services();
        parts.token = token;
        executor = std::make_unique<SubtaskExecutor>(std::move(parts));
        return *executor;
    }

    agent::OutcomePtr loop(SubtaskLoopRequest request) {
        auto outcome = offMain([&] { return executor->loop(request); });
        // The upload and the event are sent by background tasks, so they are waited for before a
        // test looks at the recorder. The same goes for the chat changes on the next line.
        EXPECT_TRUE(executor->waitForTasks(10s));
        manager->waitForChatChanges();
        return outcome;
    }

    // The query becomes "Click_Go" in the status keys, which is the form the expected statuses
    // use.
    agent::OutcomePtr loop(std::string query = "Click Go", int attempts = 1) {
        SubtaskLoopRequest request;
        request.query = std::move(query);
        request.returnType = "number";
        request.plannerCode = "subtask(\"Click Go\")";
        request.maxSubtaskAttempts = attempts;
        return loop(std::move(request));
    }

    std::vector<std::string> chat() {
        std::vector<std::string> texts;
        for (const auto& item : manager->debugOutputManager().items()) {
            std::string text = item.message;
            // Trailing line breaks are dropped so that the expected texts can be written without
            // them.
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            texts.push_back(text);
        }
        return texts;
    }
    std::string lastEventOutcome() {
        // The marker keeps "no event was sent" apart from an event whose outcome is empty, which
        // is the correct result for a run without iterations.
        return recorder->events.empty() ? "<no event>" : recorder->events.back()["system2_data"]["outcome"];
    }
};

// Stored code is replayed only if the query matches its key character for character, and only a
// successful replay spares the planner.
TEST(SubtaskExecutor, ReplayOfExactlyTheQuery) {
    struct Case {
        const char* name;
        std::string mappedQuery;
        OutcomeType replayResult;
        std::size_t replays;
        std::size_t plannerRequests;
        // True means loop() hands back the replay's own outcome object, not merely an equal one.
        bool returnsReplay;
    } cases[] = {
        {"hit with Success returns it at once", "Click Go", OutcomeType::success, 1, 0, true},
        {"hit with Failure falls back to planning", "Click Go", OutcomeType::failure, 1, 1, false},
        {"a query differing in case finds nothing", "click go", OutcomeType::success, 0, 1, false},
        {"a query differing in blanks finds nothing", "Click  Go", OutcomeType::success, 0, 1, false},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.replayOutcome = agent::OutcomeV2::make(c.replayResult);
        h.make();
        SubtaskLoopRequest request;
        request.query = "Click Go";
        request.returnType = "number";
        request.subTaskCodeMapping = {{c.mappedQuery, "click(\"Go\"); return 1;"}};
        auto outcome = h.loop(request);
        EXPECT_EQ(h.recorder->replays.size(), c.replays) << c.name;
        EXPECT_EQ(h.recorder->plannerRequests.size(), c.plannerRequests) << c.name;
        EXPECT_EQ(outcome == h.replayOutcome, c.returnsReplay) << c.name;
        // A replayed subtask returns before the closing reports, so it leaves no event. A planned
        // one sends exactly one.
        EXPECT_EQ(h.recorder->events.size(), c.returnsReplay ? 0u : 1u) << c.name;
        EXPECT_FALSE(h.executor->isRunning()) << c.name;
    }
}

// A plan's subtask makes an executor for one loop and lets it go at once: its upload neither holds the
// subtask (the executor's going waits for none) nor outlives the run's Stop (the upload's token).
TEST(SubtaskExecutor, UploadsNeitherHoldTheStepNorIgnoreTheRunsCancellation) {
    ScopedLoggerCapture capture;
    ExecutorHarness h;
    platform::CancellationSource run;
    std::promise<void> uploading;
    std::atomic<bool> cancelledInTime = false;
    // Signals that the upload has begun and then waits on the token. The wait gives false when the
    // cancellation arrives first and true when the 10 seconds run out, hence the negation.
    h.duringUpload = [&](const platform::CancellationToken& token) {
        uploading.set_value();
        cancelledInTime = !token.waitFor(10s);
    };
    h.make(1, run.token());
    SubtaskLoopRequest request;
    request.query = "Click Go";
    request.returnType = "number";
    request.plannerCode = "subtask(\"Click Go\")";
    (void)offMain([&] { return h.executor->loop(request); });
    h.manager->waitForChatChanges();
    // Makes sure the upload is under way before the executor goes. Otherwise the test could pass
    // without any upload being open.
    uploading.get_future().wait();
    // The order of these two lines is the test. If destroying the executor waited for the upload,
    // the cancellation would come too late and the upload would sit out its 10 seconds.
    h.executor.reset();
    run.cancel();
    // The upload's lambda refers to local variables of this test, so it must have finished before
    // they go out of scope.
    EXPECT_EQ(platform::backgroundTasks().drainForTests(), platform::BackgroundTasks::Wait::idle);
    EXPECT_TRUE(cancelledInTime) << "the upload was waited for, or did not see the run's cancellation";
}

// With no iteration limit set, the limit follows from the step budget: 30 steps used of 30 leave 0
// iterations. The loop then reads no page and asks no planner, but still sends its reports.
TEST(SubtaskExecutor, NoIterationsLeftGoesStraightToTheEnd) {
    ExecutorHarness h;
    SubtaskExecutorParts parts;
    parts.actionManager = h.manager;
    parts.step = 30;
    parts.maxSteps = 30;
    parts.services = h.services();
    bool read = false;
    parts.services.readPage = [&read] {
        read = true;
        return SubtaskPageReading{};
    };
    h.executor = std::make_unique<SubtaskExecutor>(std::move(parts));
    auto outcome = h.loop();
    EXPECT_FALSE(read);
    EXPECT_TRUE(h.recorder->plannerRequests.empty());
    // Nothing ran, so the outcome keeps the value it was created with.
    EXPECT_EQ(outcome->result(), OutcomeType::unknown);
    ASSERT_EQ(h.recorder->events.size(), 1u);
    EXPECT_EQ(h.lastEventOutcome(), "");
    // The upload is made even for an empty run, with 0 transitions and no verdict.
    EXPECT_EQ(h.recorder->uploads, (std::vector<std::string>{"sess-1_subtask_ABCDEF 0 none"}));
}

// Compares the defaults with a run in which each switch is turned the other way and the tab has no
// address.
TEST(SubtaskExecutor, PlanningRequestCarriesTheObservationAndTheNineFields) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<bool>> bools;
        std::optional<std::string> tabURL;
        llmGoal goal;
        std::string image;
        bool knowledge;
    } cases[] = {
        {"defaults", {}, "http://page.test/go", llmGoal::orvane1_subtask_plan, "IMG", true},
        {"planning apart from grounding, vision and knowledge off",
         {{"adminSeparatePlanningFromGrounding", true},
          {"adminVisionEnabled", false},
          {"adminKnowledgeRetrievalEnabled", false}},
         std::nullopt,
         llmGoal::orvane1p5_subtask_plan,
         "",
         false},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.bools = c.bools;
        h.tabURL = c.tabURL;
        h.make();
        h.loop();
        ASSERT_EQ(h.recorder->plannerRequests.size(), 1u) << c.name;
        const auto& request = h.recorder->plannerRequests[0];
        EXPECT_EQ(request.sessionId, "sess-1");
        EXPECT_EQ(request.agentType, AgentType::S1Worker);
        EXPECT_EQ(request.goal, c.goal) << c.name;
        EXPECT_EQ(request.query, "Click Go");
        // The heading of the history is added only once a plan has been accepted, so the first
        // request carries none.
        EXPECT_EQ(request.actionHistory, "");
        EXPECT_EQ(request.currentPageContent, "<button id=1>Go</button>");
        // With vision off the list still holds one entry, an empty text.
        EXPECT_EQ(request.images, std::vector<std::string>{c.image}) << c.name;
        std::vector<std::string> keys;
        for (const auto& [key, value] : request.extraFields.items())
            keys.push_back(key);
        // The order is part of the check: six fields from the observation, then the three that
        // askPlanner adds.
        EXPECT_EQ(keys, (std::vector<std::string>{"mode", "atree", "url", "page_title", "focused_element_XML",
                                                  "image_base64", "return_type", "planner_code",
                                                  "enable_knowledge_retrieval"}));
        // make() sets no mode, so this is the default of the parts.
        EXPECT_EQ(request.extraFields["mode"], "background");
        EXPECT_EQ(request.extraFields["url"], c.tabURL.value_or("")) << c.name;
        EXPECT_EQ(request.extraFields["page_title"], "Conversation page");
        EXPECT_EQ(request.extraFields["image_base64"], c.image) << c.name;
        EXPECT_EQ(request.extraFields["return_type"], "number");
        EXPECT_EQ(request.extraFields["planner_code"], "subtask(\"Click Go\")");
        EXPECT_EQ(request.extraFields["enable_knowledge_retrieval"], c.knowledge) << c.name;
        const auto& states = h.recorder->events.at(0)["system2_data"]["states"];
        EXPECT_EQ(states["0"]["atree"], "<tree/>");
        // The two records treat a missing address differently: the request carries an empty "url",
        // while the state leaves the key out.
        EXPECT_EQ(states["0"].contains("url"), c.tabURL.has_value()) << c.name;
    }
}

// Each case runs one iteration. The first has nothing to execute, and the others show which code
// reaches the runner and what the chat says.
TEST(SubtaskExecutor, ReadingThePlannersReply) {
    struct Case {
        const char* name;
        std::string reply;
        std::string debugCode;
        std::size_t plannerRequests;
        std::vector<std::string> ran;
        std::vector<std::string> chat;
        std::string status;
    } cases[] = {
        {"explanation without code ends as a natural stop",
         "<explanation>\nNothing to do.\n</explanation>",
         "",
         1,
         {},
         {},
         "Click_Go {\"steps\":\"natural_stop\"}"},
        {"code without explanation posts nothing",
         "```javascript\nclick(\"Go\");\n```",
         "",
         1,
         {"click(\"Go\");"},
         {},
         "Click_Go {\"steps\":\"success\"}"},
        {"debug code sends no request",
         "",
         "<explanation>\nDebug.\n</explanation>\n```js\nwait(1);\n```",
         0,
         {"wait(1);"},
         {"Debug."},
         "Click_Go {\"steps\":\"success\"}"},
        {"pivotal ids are removed, blocks joined",
         "pivotal ids: 1\n```js\na();\n```\n```js\nb();\n```",
         "",
         1,
         {"a();\nb();"},
         {},
         "Click_Go {\"steps\":\"success\"}"},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.defaultReply = c.reply;
        h.make();
        SubtaskLoopRequest request;
        request.query = "Click Go";
        request.debugCode = c.debugCode;
        auto outcome = h.loop(request);
        EXPECT_EQ(h.recorder->plannerRequests.size(), c.plannerRequests) << c.name;
        std::vector<std::string> ran;
        for (const auto& run : h.recorder->scriptRuns)
            ran.push_back(run.code);
        EXPECT_EQ(ran, c.ran) << c.name;
        // The whole chat is compared, so an unexpected extra message fails the case too.
        EXPECT_EQ(h.chat(), c.chat) << c.name;
        ASSERT_FALSE(h.recorder->statuses.empty()) << c.name;
        EXPECT_EQ(h.recorder->statuses.back(), c.status) << c.name;
    }
}

// An error from the planner is final: it is not retried within the iterations that are left.
TEST(SubtaskExecutor, PlannerErrorsEndTheLoop) {
    struct Case {
        const char* name;
        LLMError error;
        OutcomeType result;
        std::vector<std::string> messages;
        std::string status;
        // The agent's last line in the chat (none: the error adds no item of its own).
        std::optional<std::string> chatLine = std::nullopt;
    } cases[] = {
        {"cancelled request",
         LLMError::unknownError("Request cancelled"),
         OutcomeType::canceled,
         {"Subtask execution was canceled by user."},
         "Click_Go {\"error\":\"canceled\"}"},
        {"token limit",
         LLMError::tokenLimit("personal token limit reached"),
         OutcomeType::failure,
         {std::string(SubtaskExecutor::tokenLimitMessage)},
         "Click_Go {\"error\":\"token_limit_reached\"}"},
        {"any other",
         LLMError::unknownError("HTTP Status: 500"),
         OutcomeType::failure,
         {"Sorry I cannot complete this task. Please try again later."},
         "Click_Go {\"failure\":\"HTTP Status: 500\"}"},
        // The model refused: the task stops with the cause and the way to the model's settings, as
        // the other agents end it.
        {"model failure",
         LLMError::modelFailure("m at http://127.0.0.1:9/v1 refused the request (HTTP 401): Bad key."),
         OutcomeType::failure,
         {modelFailureStatus},
         "Click_Go {\"failure\":\"m at http://127.0.0.1:9/v1 refused the request (HTTP 401): Bad key.\"}",
         "The task stopped: the model could not be asked. m at http://127.0.0.1:9/v1 refused the request "
         "(HTTP 401): Bad key. Check the model in Settings \u2192 Model."},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.replies.push_back(std::unexpected(c.error));
        // Three iterations are allowed, so the single request expected below shows that the error
        // ended the loop and not the limit.
        h.make(3);
        auto outcome = h.loop();
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(outcome->messages(), c.messages) << c.name;
        // Compares the full list, so exactly one status may be written per error.
        EXPECT_EQ(h.recorder->statuses, std::vector<std::string>{c.status}) << c.name;
        EXPECT_EQ(h.recorder->plannerRequests.size(), 1u) << c.name;
        EXPECT_TRUE(h.recorder->scriptRuns.empty()) << c.name;
        // The event names all four causes alike; the status and the messages are what tell them
        // apart.
        EXPECT_EQ(h.lastEventOutcome(), "server error") << c.name;
        const auto items = h.manager->debugOutputManager().items();
        // Only a model failure adds the chat item of this kind, once. The other errors must add
        // none.
        const auto modelSetup = std::count_if(items.begin(), items.end(), [](const DebugOutputItem& item) {
            return item.type.kind == DebugOutputItemKind::modelSetup;
        });
        EXPECT_EQ(modelSetup, c.chatLine ? 1 : 0) << c.name;
        if (c.chatLine) {
            ASSERT_FALSE(h.chat().empty()) << c.name;
            EXPECT_EQ(h.chat().back(), *c.chatLine) << c.name;
        }
    }
}

// Covers how an error text from the script is classified, and which classes leave a step in the
// trajectory.
TEST(SubtaskExecutor, ScriptResultsSteerTheLoop) {
    struct Case {
        const char* name;
        std::vector<System2Runner::Result> scripts;
        OutcomeType result;
        std::string note;
        std::size_t runs;
        std::size_t transitions;
        std::vector<std::string> statuses;
        ControlMode modeAfter;
    } cases[] = {
        {"a cancel text stops the loop",
         {std::unexpected(std::string("Request cancelled by server"))},
         OutcomeType::canceled,
         "user cancel",
         1,
         1,
         {"Click_Go {\"steps\":\"canceled\"}", "steps {\"Click_Go\":\"canceled\"}"},
         ControlMode::foreground},
        {"the frame mismatch retries in background with no step recorded",
         {std::unexpected(std::string("Error: AX-HTML-element-frame-mismatch at line 3")), agent::Value()},
         OutcomeType::success,
         "success",
         2,
         1,
         {"Click_Go {\"steps\":\"element_mismatch\"}", "Click_Go {\"steps\":\"success\"}"},
         ControlMode::background},
        {"the mismatch marker in lower case is a plain failure",
         {std::unexpected(std::string("ax-html-element-frame-mismatch")), agent::Value()},
         OutcomeType::success,
         "success",
         2,
         2,
         {"Click_Go {\"steps\":\"ax-html-element-frame-mismatch\"}", "Click_Go {\"steps\":\"success\"}"},
         ControlMode::foreground},
        {"the step limit ends the loop with no step recorded",
         {std::unexpected(std::string("Reached maximum number of steps."))},
         OutcomeType::timeout,
         "timeout",
         1,
         0,
         {"Click_Go {\"steps\":\"timeout\"}"},
         ControlMode::foreground},
        {"any other failure is recorded and replanned",
         {std::unexpected(std::string("boom")), std::unexpected(std::string("boom again"))},
         OutcomeType::failure,
         "fail",
         2,
         2,
         {"Click_Go {\"steps\":\"boom\"}", "Click_Go {\"steps\":\"boom again\"}"},
         ControlMode::foreground},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.scripts.assign(c.scripts.begin(), c.scripts.end());
        SubtaskExecutorParts parts;
        parts.actionManager = h.manager;
        // Starts in the foreground because the default is background, which would hide the switch
        // made after a frame mismatch.
        parts.mode = ControlMode::foreground;
        parts.maxSteps = 30;
        parts.maxSubtaskPlanningIterations = 2;
        parts.services = h.services();
        h.executor = std::make_unique<SubtaskExecutor>(std::move(parts));
        auto outcome = h.loop();
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(h.lastEventOutcome(), c.note) << c.name;
        EXPECT_EQ(h.recorder->scriptRuns.size(), c.runs) << c.name;
        EXPECT_EQ(h.recorder->events.at(0)["system2_data"]["trajectory"].size(), c.transitions) << c.name;
        EXPECT_EQ(h.recorder->statuses, c.statuses) << c.name;
        EXPECT_EQ(h.executor->mode(), c.modeAfter) << c.name;
        // The mode is checked on the script run as well as on the executor, which shows that the
        // retry itself already ran in the new mode.
        EXPECT_EQ(h.recorder->scriptRuns.back().mode, c.modeAfter) << c.name;
        // Holds because the fake runner adds one step per run, so steps count even for runs that
        // were not recorded.
        EXPECT_EQ(h.executor->step(), static_cast<int>(c.runs)) << c.name;
    }
}

// A button that does nothing, and a field the click cannot reach: the same action on a page that
// stays as it was ends the loop on its third try, the chat and the outcome saying what failed.
TEST(SubtaskExecutor, TheSameActionOnAnUnchangedPageEndsTheLoopWithItsCause) {
    struct Case {
        const char* name;
        std::optional<std::string> failure;
        std::string message;
    } cases[] = {
        {"nothing happens", std::nullopt,
         "The task stopped: \"click(\"box 1\");\" was tried 3 times in a row and the page did not change."},
        {"the click fails", "Element {textfield} does not have a .press action",
         "The task stopped: \"click(\"box 1\");\" failed 3 times in a row on an unchanged page. The last "
         "failure: Element {textfield} does not have a .press action"},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.defaultReply = "```js\nclick(1);\n```";
        if (c.failure)
            h.scripts.assign(10, std::unexpected(*c.failure));
        // A limit of 10 is far above the three tries expected, so it can only be the repeat guard
        // that ends the loop.
        h.make(10);
        auto outcome = h.loop();
        EXPECT_EQ(outcome->result(), OutcomeType::failure) << c.name;
        EXPECT_EQ(outcome->messages().back(), c.message) << c.name;
        EXPECT_EQ(h.recorder->scriptRuns.size(), 3u) << c.name;
        EXPECT_EQ(h.recorder->plannerRequests.size(), 3u) << c.name;
        // The program has no return statement, so the verifier is never involved.
        EXPECT_TRUE(h.recorder->verifications.empty()) << c.name;
        ASSERT_FALSE(h.chat().empty()) << c.name;
        EXPECT_EQ(h.chat().back(), c.message) << c.name;
        EXPECT_EQ(h.lastEventOutcome(), SubtaskExecutor::noProgressNote) << c.name;
        EXPECT_EQ(h.recorder->statuses.back(), "Click_Go {\"steps\":\"no_progress\"}") << c.name;
    }

    // A page that changes with each try is progress, however alike the actions.
    ExecutorHarness h;
    h.defaultReply = "```js\nclick(1);\n```";
    auto services = h.services();
    // Shared because the service lambda is copied into the executor. Each copy then counts with
    // the same number.
    auto reads = std::make_shared<int>(0);
    services.readPage = [read = services.readPage, reads] {
        auto reading = read();
        // The tree ends in 1, 2, 3 and so on, which makes each page differ from the one before
        // while the action stays the same.
        reading.atree += std::to_string(++*reads);
        return reading;
    };
    SubtaskExecutorParts parts;
    parts.actionManager = h.manager;
    parts.maxSteps = 30;
    parts.maxSubtaskPlanningIterations = 5;
    parts.services = services;
    h.executor = std::make_unique<SubtaskExecutor>(std::move(parts));
    h.loop();
    // All five iterations run, so only the limit ended the loop.
    EXPECT_EQ(h.recorder->scriptRuns.size(), 5u);
    EXPECT_NE(h.lastEventOutcome(), SubtaskExecutor::noProgressNote);
}

// Checks the wait through the fake clock, which notes each sleep, so the test does not spend that
// time.
TEST(SubtaskExecutor, PauseAfterTheAction) {
    struct Case {
        std::optional<std::int64_t> configured;
        std::vector<platform::Clock::Duration> sleeps;
    } cases[] = {
        {std::nullopt, {std::chrono::microseconds(500000)}},
        {0, {}},
        {120000000, {std::chrono::seconds(60)}},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.ints["adminActionWaitMicroseconds"] = c.configured;
        h.make();
        h.loop();
        // In the failure message, -1 stands for the case without a configured value.
        EXPECT_EQ(h.clock->sleeps(), c.sleeps) << c.configured.value_or(-1);
    }
}

// A failed step tells the planner and the verifier what failed; the run record keeps "fail".
TEST(SubtaskExecutor, HistoriesGrowByOneBlockPerRecordedStep) {
    ExecutorHarness h;
    h.replies.push_back(PlanningOutput{"", "```js\nclick(1);\n```", std::nullopt, std::nullopt});
    h.replies.push_back(PlanningOutput{"", "```js\nreturn 42;\n```", std::nullopt, std::nullopt});
    // The break inside this text is gone in the histories, where the failure reads as a single
    // line.
    h.scripts.push_back(std::unexpected(std::string("click: failure. \nFailed to find element with id 1")));
    h.scripts.push_back(agent::Value(42));
    h.make(2);
    auto outcome = h.loop();
    const std::string start = std::string(SubtaskExecutor::historyStart);
    const std::string step0 = "```js\nclick(1); // element description: box 1\n```";
    const std::string failed = "failed: click: failure. Failed to find element with id 1";
    ASSERT_EQ(h.recorder->plannerRequests.size(), 2u);
    // The second request is the first to carry a history: the heading and the block of the failed
    // step, with the outcome on lines of its own.
    EXPECT_EQ(h.recorder->plannerRequests[1].actionHistory, start + "<step 0>\n<action>\n" + step0 +
                                                                "\n</action>\n<outcome>\n" + failed +
                                                                "\n</outcome>\n</step 0>");
    ASSERT_EQ(h.recorder->verifications.size(), 1u);
    // The verifier gets the same steps in a tighter form. The successful step has no outcome
    // element at all.
    EXPECT_EQ(h.recorder->verifications[0].actionHistory,
              start + "<step 0>\n<action>\n" + step0 + "\n</action><outcome>" + failed +
                  "</outcome>\n</step 0>" +
                  "<step 1>\n<action>\n```js\nreturn 42;\n```\n</action>\n</step 1>");
    EXPECT_EQ(outcome->result(), OutcomeType::success);
    // get returns a pointer that is null for a different type, so this also checks that the number
    // arrived as an integer.
    ASSERT_NE(outcome->returnValue().get<std::int64_t>(), nullptr);
    EXPECT_EQ(*outcome->returnValue().get<std::int64_t>(), 42);
    EXPECT_EQ(outcome->returnValueType(), "Any");
    const auto& trajectory = h.recorder->events.at(0)["system2_data"]["trajectory"];
    ASSERT_EQ(trajectory.size(), 2u);
    // The trajectory holds the resolved form with the id and frame, unlike the histories, which
    // show the code as the planner wrote it plus a description.
    EXPECT_EQ(trajectory[0]["action"], "click(\"box 1\");//id: 1, frame: (1.0, 2.0, 3.0, 4.0)");
    EXPECT_EQ(trajectory[0]["outcome"], "fail");
    // The last step's note was "success" when it was recorded; the natural stop at the end
    // replaced it.
    EXPECT_EQ(trajectory[1]["outcome"], "natural stop");
    // The full-page picture wins over the marked one, which would read "IMG".
    EXPECT_EQ(trajectory[1]["state"]["screenshot"], "FULLPAGE");
    EXPECT_EQ(trajectory[1]["state"]["browserPageTitle"], "Executor page");
}

// Each case queues its verdicts for a program that returns 42, and checks the outcome together
// with what is reported about it.
TEST(SubtaskExecutor, VerificationOfAReturningProgram) {
    struct Case {
        const char* name;
        std::optional<bool> verifierEnabled;
        std::vector<ServerResult<VerificationResult>> verdicts;
        int tolerance;
        std::size_t verifications;
        // Counts the failures the planner was told about. With a tolerance of 3 it is 2, since the
        // third failure ends the run and no further request follows it.
        std::size_t verificationTexts; // in the last planner request's history
        OutcomeType result;
        std::string note;
        std::string lastStatus;
        std::string uploadVerdict;
    } cases[] = {
        {"verifier switched off",
         false,
         {},
         1,
         0,
         0,
         OutcomeType::success,
         "natural stop",
         "Click_Go {\"error\":\"Verifier disabled.\"}",
         "none"},
        {"verifier request failed",
         true,
         {std::unexpected(LLMError::unknownError("down"))},
         1,
         1,
         0,
         OutcomeType::success,
         "natural stop",
         "Click_Go {\"error\":\"down\"}",
         "none"},
        // The model that would judge the step could not be asked: the subtask fails with the cause,
        // and the plan that asked for it ends on it.
        {"the verifier's model failed",
         true,
         {std::unexpected(LLMError::modelFailure("m refused the request (HTTP 500)."))},
         1,
         1,
         0,
         OutcomeType::failure,
         "model failure",
         "Click_Go {\"failure\":\"m refused the request (HTTP 500).\"}",
         "none"},
        {"success",
         std::nullopt,
         {VerificationResult{"success", "shows 42"}},
         1,
         1,
         0,
         OutcomeType::success,
         "natural stop",
         "Click_Go {\"success\":\"shows 42\"}",
         "success"},
        {"\"Success\" is a failure",
         std::nullopt,
         {VerificationResult{"Success", "maybe"}},
         1,
         1,
         0,
         OutcomeType::failure,
         "failure",
         "Click_Go \"failure: maybe\"",
         "Success"},
        {"tolerance 3: two retries, then handed back",
         std::nullopt,
         {VerificationResult{"failure", "a"}, VerificationResult{"failure", "b"},
          VerificationResult{"failure", "c"}},
         3,
         3,
         2,
         OutcomeType::failure,
         "failure",
         "Click_Go \"failure: c\"",
         "failure"},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.defaultReply = returnReply;
        h.bools["adminVerifierEnabled"] = c.verifierEnabled;
        h.verdicts.assign(c.verdicts.begin(), c.verdicts.end());
        // Five results and five iterations are more than any case uses, so the tolerance is what
        // bounds the retries.
        h.scripts.assign(5, agent::Value(42));
        h.make(5, {}, c.tolerance);
        // The executor's tolerance and the request's attempts get the same number, so the two
        // bounds agree in each case.
        auto outcome = h.loop("Click Go", c.tolerance);
        EXPECT_EQ(h.recorder->verifications.size(), c.verifications) << c.name;
        const auto& history = h.recorder->plannerRequests.back().actionHistory;
        std::size_t texts = 0;
        // Closing tags are not counted, since they have a slash after the bracket.
        for (auto at = history.find("<verification>"); at != std::string::npos;
             at = history.find("<verification>", at + 1))
            ++texts;
        EXPECT_EQ(texts, c.verificationTexts) << c.name;
        EXPECT_EQ(outcome->result(), c.result) << c.name;
        EXPECT_EQ(h.lastEventOutcome(), c.note) << c.name;
        EXPECT_EQ(h.recorder->statuses.back(), c.lastStatus) << c.name;
        // Each script run here is recorded, so the number of uploaded transitions equals the
        // number of runs.
        EXPECT_EQ(h.recorder->uploads.at(0), "sess-1_subtask_ABCDEF " +
                                                 std::to_string(h.recorder->scriptRuns.size()) + " " +
                                                 c.uploadVerdict)
            << c.name;
        // This case also ends in failure but has no SubtaskOutcome to look into, so it has to be
        // told apart before the general failure branch.
        if (c.verdicts.size() == 1 && !c.verdicts[0] &&
            c.verdicts[0].error().kind() == LLMError::Case::modelFailure) {
            EXPECT_EQ(outcome->messages(), std::vector<std::string>{modelFailureStatus}) << c.name;
            EXPECT_EQ(h.chat().back(),
                      "The task stopped: the model could not be asked. m refused the request "
                      "(HTTP 500). Check the model in Settings \u2192 Model.")
                << c.name;
        } else if (c.result == OutcomeType::failure) {
            EXPECT_EQ(outcome->returnValueType(), "SubtaskOutcome") << c.name;
            const auto* dictionary = outcome->returnValue().dictionary();
            ASSERT_NE(dictionary, nullptr) << c.name;
            EXPECT_EQ(*dictionary->find("subtask")->string(), "Click Go");
            EXPECT_EQ(*dictionary->find("result")->string(), "failure");
            // The result is the fixed word checked above, while the conclusion is the last
            // verdict's own, "Success" in one of the cases.
            EXPECT_EQ(*dictionary->find("verificationConclusion")->string(), c.verdicts.back()->conclusion);
        } else {
            EXPECT_EQ(outcome->returnValueType(), "Any") << c.name;
        }
        // With the verifier switched off there is no request to look at.
        if (!c.verifications)
            continue;
        const auto& request = h.recorder->verifications[0];
        EXPECT_EQ(request.verificationType, VerificationType::verify_subtask);
        EXPECT_EQ(request.goal, llmGoal::orvane1_subtask_verification);
        EXPECT_EQ(request.returnType, "number");
        EXPECT_EQ(request.monologue, "");
    }
}

// Skipping the event must not touch the upload, so the upload is checked in both rounds and the
// event only when it is written.
TEST(SubtaskExecutor, ReportsAtTheEnd) {
    for (bool skip : {false, true}) {
        ExecutorHarness h;
        h.skipEvent = skip;
        h.defaultReply = returnReply;
        h.scripts.push_back(agent::Value(42));
        h.make();
        h.loop();
        EXPECT_EQ(h.recorder->uploads, (std::vector<std::string>{"sess-1_subtask_ABCDEF 1 success"})) << skip;
        if (skip) {
            EXPECT_TRUE(h.recorder->events.empty());
            continue;
        }
        ASSERT_EQ(h.recorder->events.size(), 1u);
        const auto& event = h.recorder->events[0];
        EXPECT_EQ(event["session_id"], "sess-1");
        // The same six characters that end the upload's id, here without the session in front.
        EXPECT_EQ(event["subtask_session_id"], "ABCDEF");
        EXPECT_EQ(event["user_id"], "user-7");
        EXPECT_EQ(event["system2_data"]["query"], "Click Go");
        EXPECT_EQ(event["system2_data"]["trajectory"].size(), 1u);
        EXPECT_EQ(event["system2_data"]["trajectory"][0]["explanation"], "I read the number.");
    }
}

// Two things are checked per case: whether the executor keeps a picture for an external request,
// and that the picture reaches the chat and the records in any event.
TEST(SubtaskExecutor, ScreenshotsOfTheConversationsTab) {
    struct Case {
        const char* name;
        bool apiRequest;
        std::string code;
        std::size_t kept;
    } cases[] = {
        {"an external request's tab keeps the picture of an acting program", true, "type(\"a\");", 1},
        {"a program that does not act keeps none", true, "console.log(1);", 0},
        {"an ordinary tab keeps none", false, "click(\"Go\");", 0},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.tab->setApiRequest(c.apiRequest);
        // The picture needs a width above zero, or the executor would treat it as missing.
        h.tab->setScreenshot(platform::Image(80, 60, platform::Rgba{255, 255, 255, 255}));
        h.make();
        // Set up after the executor is made and before the loop, so it holds the lines the run
        // itself logs.
        ScopedLoggerCapture log;
        SubtaskLoopRequest request;
        request.query = "Click Go";
        request.debugCode = "```js\n" + c.code + "\n```";
        h.loop(request);
        EXPECT_EQ(h.executor->screenshots().size(), c.kept) << c.name;
        // Debug code brings no knowledge, so an external request's tab is sent an empty list, and
        // an ordinary tab is sent nothing.
        EXPECT_EQ(log.contains("Retrieved subtask knowledge sent to tab: []"), c.apiRequest) << c.name;
        // The picture reaches the trajectory and the chat at once, before what the step then shows.
        EXPECT_EQ(h.manager->trajectory().size(), 1u) << c.name;
        h.manager->waitForChatChanges();
        const auto items = h.manager->debugOutputManager().items();
        const auto picture =
            std::find_if(items.begin(), items.end(), [](const auto& item) { return item.image.has_value(); });
        ASSERT_NE(picture, items.end()) << c.name;
        const auto logged = std::find_if(items.begin(), items.end(),
                                         [](const auto& item) { return item.message.starts_with("1"); });
        // Not each program leaves a chat line starting with "1", so the order is compared only
        // when there is one.
        if (logged != items.end())
            EXPECT_LT(picture - items.begin(), logged - items.begin()) << c.name;
        EXPECT_TRUE(h.recorder->events.at(0)["system2_data"]["states"]["0"].contains("image")) << c.name;
    }
}

// The return type is checked before the planner code, so with both missing only the first is
// reported.
TEST(SubtaskExecutor, DirectEntryChecksItsArguments) {
    struct Case {
        const char* name;
        json arguments;
        bool loopRuns;
        std::string status;
        std::string log;
    } cases[] = {
        {"no arguments", json::object(), false, "Click_Go {\"steps\":\"code_gen_error: no return type\"}",
         "No return Type."},
        {"planner code only",
         {{"plannerCode", ""}},
         false,
         "Click_Go {\"steps\":\"code_gen_error: no return type\"}",
         "No return Type."},
        {"return type not a text",
         {{"returnType", 3}, {"plannerCode", ""}},
         false,
         "Click_Go {\"steps\":\"code_gen_error: no return type\"}",
         "No return Type."},
        {"return type only",
         {{"returnType", "undefined"}},
         false,
         "Click_Go {\"steps\":\"code_gen_error: no planner code\"}",
         "No planner code."},
        {"both, planner code empty",
         {{"returnType", "undefined"}, {"plannerCode", ""}},
         true,
         "Click_Go {\"steps\":\"success\"}",
         "Calling subtask executor"},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        h.make();
        ScopedLoggerCapture log;
        // Goes through run() and not through the harness's loop(), since the arguments are taken
        // apart in the direct entry.
        auto outcome = offMain([&] { return h.executor->run("Click Go", {}, c.arguments); });
        EXPECT_TRUE(h.executor->waitForTasks(10s));
        EXPECT_EQ(!h.recorder->plannerRequests.empty(), c.loopRuns) << c.name;
        ASSERT_FALSE(h.recorder->statuses.empty()) << c.name;
        EXPECT_EQ(h.recorder->statuses.back(), c.status) << c.name;
        EXPECT_TRUE(log.contains(c.log)) << c.name;
        if (!c.loopRuns) {
            EXPECT_EQ(outcome->result(), OutcomeType::failure) << c.name;
            // A refused call ends as a bare failure. The reason is found only in the status and
            // the log.
            EXPECT_TRUE(outcome->messages().empty()) << c.name;
            EXPECT_EQ(outcome->returnValueType(), "") << c.name;
        }
    }
}

// Covers both ways of stopping, the run's token and the tab's own flag, which must end with the
// same outcome, status and chat line.
TEST(SubtaskExecutor, StopEndsTheLoopAtTheNextCheck) {
    struct Case {
        const char* name;
        bool cancelBefore;
        bool tabStopsDuringRun;
        std::size_t plannerRequests;
    } cases[] = {
        {"token cancelled before the first iteration", true, false, 0},
        {"the tab's agent stopped during the run", false, true, 1},
    };
    for (const auto& c : cases) {
        ExecutorHarness h;
        platform::CancellationSource source;
        // Cancelled before the executor exists, so the loop must notice it before the first
        // request, hence 0 planner requests.
        if (c.cancelBefore)
            source.cancel();
        h.make(3, source.token());
        if (c.tabStopsDuringRun) {
            auto services = h.services();
            auto inner = services.runScript;
            SubtaskExecutorParts parts;
            parts.actionManager = h.manager;
            parts.maxSteps = 30;
            parts.maxSubtaskPlanningIterations = 3;
            parts.services = services;
            // The flag is cleared inside the script run, so the check right after the script is
            // the first to see it. One request out of three iterations shows that no further plan
            // was made.
            parts.services.runScript = [inner, tab = h.tab](const SubtaskScriptRun& run) {
                tab->setAgentIsRunning(false);
                return inner(run);
            };
            // Takes the place of the executor made above, whose runner would not stop the tab.
            h.executor = std::make_unique<SubtaskExecutor>(std::move(parts));
        }
        auto outcome = h.loop();
        EXPECT_EQ(outcome->result(), OutcomeType::canceled) << c.name;
        EXPECT_EQ(outcome->messages(), std::vector<std::string>{"user cancel"}) << c.name;
        EXPECT_EQ(h.recorder->plannerRequests.size(), c.plannerRequests) << c.name;
        // The last status is the one under "steps", with the query as the key inside it.
        EXPECT_EQ(h.recorder->statuses.back(), "steps {\"Click_Go\":\"canceled\"}") << c.name;
        EXPECT_EQ(h.chat().back(), SubtaskExecutor::disengagedMessage) << c.name;
        EXPECT_EQ(h.lastEventOutcome(), "user cancel") << c.name;
    }
}

} // namespace
} // namespace kv::app
