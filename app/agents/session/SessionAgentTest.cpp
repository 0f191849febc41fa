// The session agent with fakes of its tab, agents and planner: the routes of a message and the
// texts it returns, the run flag, what an external client is sent, the feedback item and its
// actions, and the tables of the session's settings and slower agents.

#include "app/agents/session/SessionAgent.h"

#include "app/browser/SendPathEnvironment.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/RawValue.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::ManualScheduler;

// Events are kept under a mutex because the session's tasks can report while the test's thread is
// reading. The three public flags are plain fields without a lock, so a test sets them while no
// task is running.
class FakeSessionTab final : public SessionTab {
public:
    // Records the call but leaves `busy` alone, so agentIsRunning() answers what the test set, not
    // what the session reported.
    void setAgentIsRunning(bool running) override { record(running ? "running" : "idle"); }
    bool agentIsRunning() const override { return busy; }
    // Runs the job on the caller's thread and returns after it has ended, with a fresh token that
    // is not the harness's `stop`. When `busy` is set the job is dropped and false tells the
    // session that the request was refused.
    bool startAgentTask(std::function<void(const platform::CancellationToken&)> job) override {
        if (busy)
            return false;
        job(platform::CancellationToken());
        return true;
    }
    bool apiRequest() const override { return external; }
    bool conversationTabServesRequest() const override { return servesRequest; }
    void sendScreenshot(const platform::Image&) override { record("screenshot"); }
    void reportMetric(const std::string& response) override { record("metric " + response); }
    // An ordered_json dumps its keys in insertion order, so the tests that compare this text also
    // fix the order of the fields: `step` first, then `num_planning_iterations`.
    void sendFinalImage(nlohmann::ordered_json info) override { record("final image " + info.dump()); }
    // Leaves no event, so the tests that compare the whole event list need not allow for it.
    void logNetworkStatus() override {}

    // Returns a copy made under the lock, which the caller can walk while later events are still
    // being added.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    bool busy = false;
    bool external = false;
    bool servesRequest = false;

private:
    void record(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// Stands in for the fast agent: it returns the prepared `result` and keeps each query and context
// as "query|context". Only `reports` has a lock, since verdicts are written from the session's
// tasks; `runs` is read after perform() has returned.
class FakeSystem1 final : public SessionSystem1 {
public:
    System1Result run(const std::string& query, const std::string& context) override {
        runs.push_back(query + "|" + context);
        // Called after the run is recorded and before the result goes back, so a test can change
        // something in the middle of a run, such as cancelling the stop token.
        if (onRun)
            onRun();
        return result;
    }
    bool showSurveyAfterCompletion() const override { return survey; }
    std::vector<Transition> successfulTrajectory() const override { return trajectory; }
    void reportSystem1Complete(const std::string& sessionId, const std::string& status) override {
        std::lock_guard lock(mutex);
        reports.push_back(sessionId + " " + status);
    }

    // A success by default: the text is "done" and the second value, true for a failed run, is
    // false. Tests that need the slower agent replace the whole result.
    System1Result result{std::string("done"), false, "request"};
    bool survey = true;
    std::vector<Transition> trajectory;
    std::function<void()> onRun;
    std::vector<std::string> runs;
    std::mutex mutex;
    std::vector<std::string> reports;
};

// The outcome is fixed when the agent is made, so every run ends the same way. The base class gets
// a null first argument, which this run() doesn't use.
class FakeSystem2 final : public System2Agent {
public:
    explicit FakeSystem2(agent::OutcomeType result)
        : System2Agent(nullptr, System2AgentOption::orvane), result_(result) {}
    // The trajectory argument is ignored; the query and the last arguments are kept for the tests
    // to compare.
    agent::OutcomePtr run(const std::string& query, const std::vector<Transition>&,
                          const nlohmann::json& arguments) override {
        queries.push_back(query);
        lastArguments = arguments;
        return agent::OutcomeV2::make(result_);
    }
    std::vector<std::string> queries;
    nlohmann::json lastArguments;

private:
    agent::OutcomeType result_;
};

// Returns the prepared loop result and records its three inputs, separated by bars. The fixed 2
// iterations and step 7 are there to be recognised in the final image's JSON.
class FakePlanner final : public SessionPlanner {
public:
    PlannerLoopResult loop(const std::string& message, const std::string& debugCode,
                           const std::string& context) override {
        loops.push_back(message + "|" + debugCode + "|" + context);
        return result;
    }
    int numPlanningIterations() const override { return 2; }
    bool showSurveyAfterCompletion() const override { return survey; }
    int runnerStep() const override { return 7; }
    std::vector<platform::Image> subtaskScreenshots() const override { return screenshots; }
    void postRunComplete(const std::string& sessionId, const std::string& status) override {
        std::lock_guard lock(mutex);
        posts.push_back(sessionId + " " + status);
    }

    // The outer expected holds a value and the optional inside is empty: a loop that succeeded
    // without returning a plan result. The session turns this into an empty string.
    PlannerLoopResult result = std::optional<PlanReturn>();
    bool survey = true;
    std::vector<platform::Image> screenshots;
    std::vector<std::string> loops;
    std::mutex mutex;
    std::vector<std::string> posts;
};

// Puts a session together from the fakes and keeps hold of them, so their records can be read
// after the run. Settings go in before session(), which copies them. The service callbacks capture
// `this`, so the harness must stay where it is and outlive the session.
struct SessionHarness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<FakeSessionTab> tab = std::make_shared<FakeSessionTab>();
    std::shared_ptr<FakeSystem1> agent1 = std::make_shared<FakeSystem1>();
    std::shared_ptr<FakeSystem2> agent2;
    std::shared_ptr<FakePlanner> planner = std::make_shared<FakePlanner>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    platform::CancellationSource stop;
    std::vector<std::string> answers;
    std::optional<bool> skipFirebase;
    SessionSettings settings;

    // Runs the scheduler until it is quiet, so that work queued while the manager was being
    // created is finished before a test starts.
    SessionHarness() {
        ConversationServices conversation;
        conversation.scheduler = scheduler;
        manager = ActionManager::create(conversation);
        scheduler->runUntilQuiet(10ms);
    }

    // `system2` is the outcome the slower agent will give. `agent2` is null until this call, so a
    // test can read its queries only afterwards.
    std::shared_ptr<SessionAgent> session(agent::OutcomeType system2 = agent::OutcomeType::success) {
        // With the option `none` no slower agent is made and `agent2` stays null; a test with that
        // option must not look at its queries.
        if (settings.system2Option != System2AgentOption::none)
            agent2 = std::make_shared<FakeSystem2>(system2);
        SessionAgent::Parts parts;
        parts.settings = settings;
        parts.manager = manager;
        parts.tab = tab;
        parts.agent1 = agent1;
        parts.agent2 = agent2;
        parts.planner = planner;
        // Records the request for a concise answer and reports it as written, so an empty
        // `answers` means the session never asked.
        parts.services.answerQueryWithContext = [this](const std::string& query, const std::string& context) {
            answers.push_back(query + "|" + context);
            return ClosingAnswer::written;
        };
        // Answers for one key and gives nullopt for the others, as if they had never been set.
        // `skipFirebase` is read when the session asks, not when it is created.
        parts.services.userDefaultBool = [this](std::string_view key) {
            return key == "skipFirebaseWriteForLLM" ? skipFirebase : std::nullopt;
        };
        // Pauses go to the fake clock, where a test can count them through sleeps().
        parts.services.clock = clock;
        parts.token = stop.token();
        return SessionAgent::create(std::move(parts));
    }

    // Waits for pending chat changes first; without that the list could lack an item the session
    // has just added or replaced.
    std::vector<DebugOutputItem> items() {
        manager->waitForChatChanges();
        return manager->debugOutputManager().items();
    }
    // The first item of kind system1success, or none. Planner runs use the same kind for their
    // feedback, so this serves both routes.
    std::optional<DebugOutputItem> feedbackItem() {
        for (const auto& item : items())
            if (item.type.kind == DebugOutputItemKind::system1success)
                return item;
        return std::nullopt;
    }
};

// The six rows of the routing table, and the keyword that stops the slower agent.
TEST(SessionAgent, RoutesAMessageByTheSettingsAndTheFastAgentsVerdict) {
    // `failure` is the fast agent's text and counts only when `system1Fails` is set. There is no
    // column for whether the planner ran: that must equal `planner` itself.
    struct Case {
        const char* name;
        bool planner;
        bool internalWithoutAgent1;
        bool system1Fails;
        bool alwaysRunAgent2;
        const char* failure;
        bool ranSystem1;
        bool ranSystem2;
        const char* returned;
    };
    // "planning mistake" holds no stop keyword, so the slower agent takes over and its success
    // gives the returned text. "cancelled", "personal token" and "user not found" do stop it, and
    // the run ends with the general failure text.
    const Case cases[] = {
        {"planner", true, false, false, false, "", false, false, ""},
        {"system 2 only", false, true, false, false, "", false, true, "System2 succeeded."},
        {"system 1 succeeds", false, false, false, false, "", true, false, "done"},
        {"always run system 2", false, false, false, true, "", true, true, "System2 succeeded."},
        {"system 1 fails", false, false, true, false, "planning mistake", true, true, "System2 succeeded."},
        {"system 1 stopped", false, false, true, false, "cancelled", true, false,
         "Execution was not fully successful."},
        {"token quota", false, false, true, false, "personal token", true, false,
         "Execution was not fully successful."},
        {"unknown user", false, false, true, false, "user not found", true, false,
         "Execution was not fully successful."},
    };
    for (const auto& c : cases) {
        SessionHarness h;
        h.settings.use2LevelPlanner = c.planner;
        h.settings.isUserInternal = c.internalWithoutAgent1;
        h.settings.enableAgent1 = !c.internalWithoutAgent1;
        h.settings.alwaysRunAgent2 = c.alwaysRunAgent2;
        // The other rows keep the fake's default success, whose text "done" is what the "system 1
        // succeeds" row returns.
        if (c.system1Fails)
            h.agent1->result = System1Result{std::string(c.failure), true, "request"};
        auto session = h.session();
        EXPECT_EQ(session->perform("find it", "ctx"), c.returned) << c.name;
        // A fake that was not run has an empty record, so these three checks show which agents the
        // route touched.
        EXPECT_EQ(!h.agent1->runs.empty(), c.ranSystem1) << c.name;
        EXPECT_EQ(!h.agent2->queries.empty(), c.ranSystem2) << c.name;
        EXPECT_EQ(!h.planner->loops.empty(), c.planner) << c.name;
        if (c.ranSystem2) {
            // The slower agent gets one string, the message and the context joined by a newline:
            // "find it" and "ctx" give "find it\nctx".
            EXPECT_EQ(h.agent2->queries.front(), "find it\nctx") << c.name;
            EXPECT_EQ(h.agent2->lastArguments, sessionRunArguments()) << c.name;
        }
        // Set once at the start, cleared once at the end: nothing in between.
        EXPECT_EQ(h.tab->events(), (std::vector<std::string>{"running", "idle"})) << c.name;
        // Lets the session's tasks finish before the harness, which the callbacks point to, goes
        // out of scope at the end of the row.
        EXPECT_TRUE(session->waitForTasks(5s));
    }
}

// Checks the two decisions apart from a session: whether there is a reason to run the slower
// agent, and whether that reason forbids it.
TEST(SessionAgent, TheFailureTextsAndTheKeywordOrder) {
    struct Case {
        SessionSettings settings;
        System1Result outcome;
        std::optional<std::string> failure;
    };
    SessionSettings always;
    always.alwaysRunAgent2 = true;
    // No value means the fast agent's result stands. `alwaysRunAgent2` overrides both a success
    // and a failure: "cancelled" becomes "Always run Agent 2", which holds no stop keyword, so the
    // slower agent still runs. A failure without a text gives an empty string, not nullopt, and so
    // still counts as a failure.
    const Case cases[] = {
        {{}, {std::string("fine"), false, ""}, std::nullopt},
        {{}, {std::string("planning mistake"), true, ""}, std::string("planning mistake")},
        {always, {std::string("cancelled"), true, ""}, std::string("Always run Agent 2")},
        {always, {std::string("fine"), false, ""}, std::string("Always run Agent 2")},
        {{}, {std::nullopt, true, ""}, std::string("")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system2FailureText(c.settings, c.outcome), c.failure);
    // The keyword may stand anywhere in the text, here in the middle of "user cancelled it".
    EXPECT_TRUE(failureStopsSystem2("user cancelled it"));
    EXPECT_TRUE(failureStopsSystem2("personal token"));
    EXPECT_TRUE(failureStopsSystem2("user not found"));
    EXPECT_FALSE(failureStopsSystem2("Cancelled")) << "the keyword tests are case-sensitive";
    EXPECT_FALSE(failureStopsSystem2("Always run Agent 2"));
}

TEST(SessionAgent, AnEmptyContextGivesTheMessageAndOneNewline) {
    SessionHarness h;
    // The fast agent has to fail here, or the slower agent would not run and there would be no
    // query to compare.
    h.agent1->result = System1Result{std::string("planning mistake"), true, ""};
    // The session is a temporary and is gone after this statement; the harness still owns
    // `agent2`, so its record can be read below.
    h.session()->perform("find it", "");
    ASSERT_EQ(h.agent2->queries.size(), 1u);
    EXPECT_EQ(h.agent2->queries.front(), "find it\n");
}

TEST(SessionAgent, AnInternalUserWithoutTheFastAgentGetsNoFastMetrics) {
    SessionHarness h;
    h.settings.isUserInternal = true;
    h.settings.enableAgent1 = false;
    // Metrics are sent for an external client, so without this flag their absence would prove
    // nothing.
    h.tab->external = true;
    EXPECT_EQ(h.session()->perform("find it", "ctx"), "System2 succeeded.");
    EXPECT_TRUE(h.agent1->runs.empty());
    // Looks for the name anywhere in an event, which covers both forms the metrics take: "metric
    // system1:failure" and "metric system1 steps:0".
    for (const auto& event : h.tab->events())
        EXPECT_EQ(event.find("system1"), std::string::npos) << event;
}

// The fast agent succeeds here, yet the failed slower agent decides the returned text. The fast
// agent's success then leads to neither a concise answer nor a feedback item.
TEST(SessionAgent, AlwaysRunningTheSlowerAgentSkipsTheConciseAnswerAndTheFeedback) {
    SessionHarness h;
    h.settings.alwaysRunAgent2 = true;
    auto session = h.session(agent::OutcomeType::failure);
    EXPECT_EQ(session->perform("find it", "ctx"), "Execution was not fully successful.");
    EXPECT_TRUE(h.answers.empty());
    EXPECT_FALSE(h.feedbackItem());
}

TEST(SessionAgent, ASuccessfulFastRunAnswersConciselyAndAsksForFeedback) {
    SessionHarness h;
    auto session = h.session();
    EXPECT_EQ(session->perform("find it", "ctx"), "done");
    ASSERT_EQ(h.answers.size(), 1u);
    // "find it|" is 8 characters: the query and the separator. The rest is the context the session
    // put together, which this test leaves open.
    EXPECT_EQ(h.answers.front().substr(0, 8), "find it|");
    auto item = h.feedbackItem();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->message, "find it");
    // An active item is what sets this route apart from a planner run, whose feedback item is
    // inactive.
    EXPECT_TRUE(item->active);
}

TEST(SessionAgent, AStopDuringTheFastAgentKeepsTheSlowerAgentFromStarting) {
    SessionHarness h;
    // The fast agent's own text does not name the stop; the token does.
    h.agent1->result = System1Result{std::string("planning mistake"), true, ""};
    // The token is cancelled before run() returns, so the session gets the failed result when the
    // stop is already in force.
    h.agent1->onRun = [&] { h.stop.cancel(); };
    auto session = h.session();
    EXPECT_EQ(session->perform("find it", ""), "Execution was not fully successful.");
    EXPECT_TRUE(h.agent2->queries.empty());
    // A stopped run clears the running flag too; otherwise the tab would go on showing a running
    // agent.
    EXPECT_EQ(h.tab->events(), (std::vector<std::string>{"running", "idle"}));
}

TEST(SessionAgent, WithoutASlowerAgentARunEndsNotFullySuccessful) {
    SessionHarness h;
    h.settings.system2Option = System2AgentOption::none;
    h.agent1->result = System1Result{std::string("planning mistake"), true, ""};
    auto session = h.session();
    EXPECT_FALSE(session->hasAgent2());
    EXPECT_EQ(session->perform("find it", ""), "Execution was not fully successful.");
    // Asking directly for the missing agent gives a failure outcome rather than a null pointer, so
    // callers can read the result without a check of their own.
    EXPECT_EQ(session->runAgent2("q", {})->result(), agent::OutcomeType::failure);
}

TEST(SessionAgent, PlannerResultsAsTheSessionReturnsThem) {
    struct Case {
        PlannerLoopResult result;
        const char* returned;
    };
    // An error returns its own text. An absent plan and a plan without a value both return an
    // empty string. Numbers drop a needless fraction, so 42.0 gives "42" while 2.5 stays "2.5",
    // and a JSON string comes back without its quotes.
    const Case cases[] = {
        {std::unexpected(std::string("timeout")), "timeout"},
        {std::optional<PlanReturn>(), ""},
        {std::optional<PlanReturn>(PlanReturn{std::nullopt}), ""},
        {std::optional<PlanReturn>(PlanReturn{nlohmann::json(42.0)}), "42"},
        {std::optional<PlanReturn>(PlanReturn{nlohmann::json(2.5)}), "2.5"},
        {std::optional<PlanReturn>(PlanReturn{nlohmann::json("forty-two")}), "forty-two"},
    };
    for (const auto& c : cases) {
        SessionHarness h;
        h.settings.use2LevelPlanner = true;
        h.planner->result = c.result;
        EXPECT_EQ(h.session()->perform("find it", "ctx"), c.returned);
        // The middle part is the debug code, which perform() leaves empty, hence the two bars in a
        // row.
        EXPECT_EQ(h.planner->loops, std::vector<std::string>{"find it||ctx"});
        // A failed plan has said why it failed: only a plan that did the task asks whether it was done.
        EXPECT_EQ(h.feedbackItem().has_value(), c.result.has_value()) << c.returned;
    }
}

// An external client: the planner's screenshots with a pause between two, the metrics, and the
// final image only when the conversation's tab serves the request.
TEST(SessionAgent, AnExternalClientGetsScreenshotsMetricsAndTheFinalImage) {
    struct Case {
        bool servesRequest;
        bool finalImage;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SessionHarness h;
        h.settings.use2LevelPlanner = true;
        h.tab->external = true;
        h.tab->servesRequest = c.servesRequest;
        // Three screenshots need two pauses, one between each pair and none after the last.
        h.planner->screenshots.assign(3, platform::Image(2, 2));
        auto session = h.session();
        session->perform("find it", "");
        // The screenshots and the final image may still be on their way when perform() returns, so
        // the events are read after the tasks have ended.
        ASSERT_TRUE(session->waitForTasks(5s));
        const auto events = h.tab->events();
        EXPECT_EQ(std::count(events.begin(), events.end(), "screenshot"), 3);
        const auto sleeps = h.clock->sleeps();
        // Counts just the pauses of one second, so pauses of another length would not disturb the
        // check.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), platform::Clock::Duration(1s)), 2);
        // Step 7 and 2 iterations are the FakePlanner's fixed answers, which shows that the
        // planner route takes both numbers from the planner.
        const bool sentFinal =
            std::find(events.begin(), events.end(),
                      R"(final image {"step":7,"num_planning_iterations":2})") != events.end();
        EXPECT_EQ(sentFinal, c.finalImage);
    }

    // The same client on the route without the planner. The fake's trajectory is empty, so the
    // steps metric and the image's step are both 0, and the number of planning iterations is 1.
    SessionHarness h;
    h.tab->external = true;
    h.tab->servesRequest = true;
    h.agent1->result = System1Result{std::string("planning mistake"), true, ""};
    auto session = h.session();
    session->perform("find it", "");
    ASSERT_TRUE(session->waitForTasks(5s));
    const auto events = h.tab->events();
    // Checks that each event was sent but not in what order.
    for (const char* expected : {"metric system1:failure", "metric system1 steps:0",
                                 R"(final image {"step":0,"num_planning_iterations":1})"})
        EXPECT_NE(std::find(events.begin(), events.end(), expected), events.end()) << expected;
}

TEST(SessionAgent, APlannerRunsFeedbackItemIsInactiveAndItsSlowerAgentActionDoesNothing) {
    SessionHarness h;
    h.settings.use2LevelPlanner = true;
    auto session = h.session();
    session->perform("find it", "");
    auto item = h.feedbackItem();
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->active);
    // The action is called directly although the item is inactive, so it is the action itself that
    // must do nothing.
    item->type.successActions->callSystem2Action(*item);
    // The default settings do give this session a slower agent, so the empty record means the
    // action declined to run it.
    EXPECT_TRUE(h.agent2->queries.empty());
}

// The fast agent's runs report the verdict through reportSystem1Complete, the planner's runs
// through postRunComplete. Both fakes store it as "sessionId status".
TEST(SessionAgent, LikeAndDislikeReplaceTheItemAndWriteTheVerdictThroughTheRightAgent) {
    struct Case {
        bool planner;
        bool like;
        const char* reply;
        bool hidden;
        const char* label;
    };
    const Case cases[] = {
        {false, true, "Glad you liked it! 😊", false, "human.like"},
        {false, false, "I'll improve myself next time! 😊", true, "human.dislike"},
        {true, true, "Glad you liked it! 😊", false, "human.like"},
    };
    for (const auto& c : cases) {
        SessionHarness h;
        h.settings.use2LevelPlanner = c.planner;
        // Set before the session runs, since the id is part of the verdict that is written: "doc-1
        // human.like".
        h.manager->setCurrentSessionId("doc-1");
        auto session = h.session();
        session->perform("find it", "");
        // This is a copy, so its id can still be compared after the original has been replaced.
        auto item = h.feedbackItem();
        ASSERT_TRUE(item);
        if (c.like)
            item->type.successActions->yesAction(*item);
        else
            item->type.successActions->noAction(*item);
        // The verdict is written by a task. Once the tasks are done, the fakes' records can be
        // read without their locks.
        ASSERT_TRUE(session->waitForTasks(5s));
        // Needed because the checks in the loop would pass unseen if the reply were not in the
        // list at all.
        bool replied = false;
        for (const auto& shown : h.items())
            if (shown.message == c.reply) {
                replied = true;
                EXPECT_EQ(shown.hidden, c.hidden) << c.reply;
                EXPECT_NE(shown.id, item->id) << "the reply is a new item";
            }
        EXPECT_TRUE(replied) << c.reply;
        EXPECT_FALSE(h.feedbackItem());
        // Comparing the whole list shows that the verdict was written exactly once.
        const auto& written = c.planner ? h.planner->posts : h.agent1->reports;
        EXPECT_EQ(written, std::vector<std::string>{std::string("doc-1 ") + c.label});
    }
}

TEST(SessionAgent, NoVerdictIsWrittenWhenWritesAreSkipped) {
    SessionHarness h;
    h.skipFirebase = true;
    auto session = h.session();
    session->perform("find it", "");
    auto item = h.feedbackItem();
    ASSERT_TRUE(item);
    item->type.successActions->yesAction(*item);
    ASSERT_TRUE(session->waitForTasks(5s));
    // The verdict is given as usual and the tasks are waited for first, so an empty list means the
    // write was skipped and not merely late.
    EXPECT_TRUE(h.agent1->reports.empty());
}

TEST(SessionAgent, RunningTheSlowerAgentFromTheFeedbackItem) {
    // While the tab's agent runs the request is refused.
    {
        SessionHarness h;
        auto session = h.session();
        session->perform("find it", "");
        // Set after the first run, so that only the request below meets a busy tab.
        h.tab->busy = true;
        session->callSystem2("find it", {});
        ASSERT_TRUE(session->waitForTasks(5s));
        EXPECT_TRUE(h.agent2->queries.empty());
        bool warned = false;
        for (const auto& item : h.items())
            warned = warned ||
                     item.message.find("Agent is currently running, please try later") != std::string::npos;
        EXPECT_TRUE(warned);
    }
    // Without a monologue nothing is hidden and the slower agent runs.
    {
        SessionHarness h;
        auto session = h.session();
        session->perform("find it", "");
        session->callSystem2("find it", {});
        ASSERT_TRUE(session->waitForTasks(5s));
        // The fast agent succeeded in perform(), so this single query comes from callSystem2. It
        // is the bare message, without the newline that perform() adds before the context.
        EXPECT_EQ(h.agent2->queries, std::vector<std::string>{"find it"});
        for (const auto& item : h.items())
            EXPECT_FALSE(item.hidden) << item.message;
        // No session id was set in this harness, so the record starts with the space that follows
        // an empty id.
        EXPECT_EQ(h.agent1->reports, std::vector<std::string>{" human.system2"});
    }
    // Items after the last monologue are hidden, the monologue stays.
    {
        SessionHarness h;
        // Started before the run, so that the feedback item lands after the monologue and falls
        // into the part that gets hidden.
        const std::string monologue = h.manager->startMonologue("Working monologue", std::string("step one"));
        auto session = h.session();
        session->perform("find it", "");
        // Called for its wait alone: the chat changes must be in before the scheduler publishes
        // the list.
        h.items();
        h.scheduler->runUntilQuiet(10ms); // the monologue is found in the published list
        session->callSystem2("find it", {});
        ASSERT_TRUE(session->waitForTasks(5s));
        for (const auto& item : h.items()) {
            if (item.id == monologue)
                EXPECT_FALSE(item.hidden);
            if (item.type.kind == DebugOutputItemKind::system1success)
                EXPECT_TRUE(item.hidden);
        }
    }
}

// The values set here differ from the defaults of SessionSettings, so a field that was not copied
// would show. The agent type is left unset and comes out as the request's default, S0Planner.
TEST(SessionSettings, TheTwoCreatorsSettings) {
    SessionRequest request;
    request.isInternalUser = true;
    request.enableAgent1 = false;
    request.system2Option = System2AgentOption::s1worker;
    request.allowSubtasks = true;
    request.use2LevelPlanner = true;
    request.alwaysRunAgent2 = true;
    request.controlMode = ControlMode::foreground;
    request.maxSteps = 42;
    const SessionSettings tab = tabSessionSettings(request);
    EXPECT_EQ(tab, (SessionSettings{true, false, System2AgentOption::s1worker, true, true, true,
                                    AgentType::S0Planner, ControlMode::foreground, 42}));
    EXPECT_EQ(subtaskSessionSettings(),
              (SessionSettings{false, true, System2AgentOption::backgroundOrvane, false, false, false,
                               AgentType::S0Worker, ControlMode::background, 200}));
    EXPECT_EQ(sessionMaxSteps(11), 11);
    EXPECT_EQ(sessionMaxSteps(10), 200) << "the admin step limit counts only above 10";
    EXPECT_EQ(sessionMaxSteps(std::nullopt), 200);
}

TEST(SessionSettings, EachOptionsSlowerAgentAndItsControlMode) {
    struct Case {
        System2AgentOption option;
        ControlMode session;
        std::optional<System2Construction> built;
    };
    using K = System2Kind;
    using M = ControlMode;
    // The session's limit of 120 reaches the two subtask executor rows alone; the others have 30,
    // 5 or none. The backgroundOrvane and openAI rows ask for a foreground session and still get a
    // background agent, which shows that their mode is fixed.
    const Case cases[] = {
        {System2AgentOption::orvane, M::foreground,
         System2Construction{K::orvane, M::foreground, 30, AgentType::S0Worker}},
        {System2AgentOption::anthropic, M::background,
         System2Construction{K::anthropic, M::background, std::nullopt, AgentType::S0Worker}},
        {System2AgentOption::backgroundOrvane, M::foreground,
         System2Construction{K::subtaskExecutor, M::background, 120, AgentType::S0Worker}},
        {System2AgentOption::s1worker, M::foreground,
         System2Construction{K::subtaskExecutor, M::foreground, 120, AgentType::S0Worker}},
        {System2AgentOption::openAI, M::foreground,
         System2Construction{K::openAI, M::background, 5, AgentType::S0Worker}},
        {System2AgentOption::none, M::foreground, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(system2ConstructionOf(c.option, c.session, 120), c.built) << rawValue(c.option);
}

} // namespace
} // namespace kv::app
