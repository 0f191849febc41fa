// The two-level planner with a fake runner, tab and back end: how each plan's outcome ends the loop
// or plans again (with what it learnt), failed planner requests, what a request carries, and the
// run-complete record.

#include "app/agents/planner/Planner.h"

#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "platform/core/fake/FakeClock.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using testing::ManualScheduler;

// One run of the fake runner: its result, the steps it counts and the asynchronous subtasks it
// leaves incomplete.
struct PlanRun {
    // Either the value the plan returned or, as the unexpected side, the error text the planner
    // judges. PlanRun{agent::Value(42.0)} is therefore a finished run of one step with nothing
    // left incomplete.
    PlanRunner::Result result;
    int steps = 1;
    std::vector<std::string> incomplete;
};

class FakeRunner final : public PlannerRunner {
public:
    // Plays the script in order and stays on its last entry, so a case with one run can serve ten
    // plans. The script must hold at least one entry, since back() is read when nothing else is
    // left.
    PlanRunner::Result run(const std::string& code) override {
        codes.push_back(code);
        PlanRun next = runs.size() > 1 ? runs.front() : runs.back();
        if (runs.size() > 1)
            runs.pop_front();
        // Steps add up over all runs, as PlannerRunner::step asks. A run of 200 steps thus reaches
        // the default limit at once, which is how the cases stage a timeout or a plan with no
        // steps left.
        step_ += next.steps;
        // Replaced, not added to: the incomplete subtasks belong to the latest run alone. A
        // following run with an empty list clears them, which lets the second plan of a case
        // succeed.
        incomplete_ = next.incomplete;
        if (onRun)
            onRun();
        return next.result;
    }
    int step() const override { return step_; }
    int errorLineNumber() const override { return errorLine; }
    std::vector<std::string> failedAsyncSubtasks() const override { return incomplete_; }
    SubtaskHistory subtaskHistory() const override { return {}; }
    std::vector<platform::Image> subtaskScreenshots() const override { return {}; }

    // One finished run returning 42, repeated for as long as plans are run, so a test that cares
    // only about requests or reports needs no script.
    std::deque<PlanRun> runs{PlanRun{agent::Value(42.0)}};
    std::vector<std::string> codes;
    std::function<void()> onRun;
    // -1 stands for no error line and passes into the run-complete record unchanged; a positive
    // line is reported one lower.
    int errorLine = -1;
    int step_ = 0;

private:
    std::vector<std::string> incomplete_;
};

// Returns the same page at each observation. Two plans that fail with the same text therefore
// count as failing on an unchanged page, which the "no progress" case depends on.
class FakePage final : public System1Tab {
public:
    std::optional<platform::Image> screenshot() override { return platform::Image(2, 2); }
    // The order is URL, page tree, title and focused element; the request test looks for the first
    // and the last of these under "url" and "focused_element".
    System1EndState endState() override { return {"http://page.test/", "tree", "Page", "button Go"}; }
    bool externalChannel() const override { return false; }
};

// Wraps code the way the back end's planner answers: an explanation in tags, then a fenced block.
// The newline before the closing fence is not part of what the runner is expected to receive, so
// reply("click(\"Go\");") must run as click("Go"); alone.
std::string reply(std::string code) {
    return "<explanation>\nI click Go.\n</explanation>\n```javascript\n" + std::move(code) + "\n```";
}

// Holds the fakes, the scripted answers and what the planner sent out. The services made by
// planner() capture this harness by address, so it must outlive the planner and its background
// tasks: declare the harness first, so that it is destroyed last.
struct PlannerHarness {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<ActionManager> manager;
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::shared_ptr<platform::FakeClock> clock = std::make_shared<platform::FakeClock>();
    // When set, the planner's clock instead of `clock`.
    std::shared_ptr<platform::Clock> otherClock;
    // The planner gets this source's token when it is built. A cancel made earlier still counts,
    // because the token looks at the source's state and not at a past event.
    platform::CancellationSource stop;
    // Switches by key. A key that is not here reads as unset, not as false, so the planner falls
    // back to its own default for it.
    std::map<std::string, bool> admin;
    bool agentRunning = true;
    bool apiTab = false;
    // Copied into the planner when it is built, unlike the switches and queues, which are read
    // through the harness at each call. A test must change it before calling planner().
    int maxSteps = 200;
    // Answers to the planner requests, served in order with the last one repeated. Tests assign
    // the whole queue, since pushing would leave the constructor's default answer in front.
    std::deque<ServerResult<PlanningOutput>> plans;
    // By default each finished plan is approved. The conclusion has to be exactly "success" for
    // that; other spellings count as a refusal.
    std::deque<ServerResult<VerificationResult>> verdicts{VerificationResult{"success", "It is done."}};

    // Guards the queues and the record lists below, because the status, run-complete and upload
    // callbacks come from background tasks. Tests read the lists without it only after loop() has
    // waited for those tasks.
    std::mutex mutex;
    std::vector<PlannerRequest> requests;
    std::vector<VerificationRequest> verifications;
    std::vector<std::string> statuses;
    std::vector<nlohmann::ordered_json> completes;
    std::vector<std::string> uploads;
    std::vector<nlohmann::json> knowledge;

    // A manual scheduler drives the conversation, so the constructor runs what creating the
    // manager has queued before a test starts. Otherwise that work could mix with the test's own
    // chat items.
    PlannerHarness() {
        ConversationServices conversation;
        conversation.scheduler = scheduler;
        manager = ActionManager::create(conversation);
        scheduler->runUntilQuiet(10ms);
        plans.push_back(PlanningOutput{"sess-1", reply("click(\"Go\");\nreturn ask(\"n\");"), {}, {}});
    }

    // Takes the front answer but keeps the last one in place: with two verdicts the first call
    // gets the first, and the second and later calls get the second. The queue must not be empty,
    // and the callers hold the mutex.
    template <class T> static T next(std::deque<T>& queue) {
        T value = queue.front();
        if (queue.size() > 1)
            queue.pop_front();
        return value;
    }

    // Builds a planner from the harness as it stands now. The step limit, the clock and the runner
    // pointer are fixed here; answers, switches and the running flag can still change afterwards
    // because the callbacks read them late.
    std::shared_ptr<Planner> planner() {
        Planner::Parts parts;
        parts.actionManager = manager;
        parts.runner = runner;
        parts.tab = std::make_shared<FakePage>();
        parts.allowSubtasks = true;
        parts.maxSteps = maxSteps;
        parts.token = stop.token();
        auto& s = parts.services;
        s.callPlanner = [this](const PlannerRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            return next(plans);
        };
        s.verify = [this](const VerificationRequest& request) {
            std::lock_guard lock(mutex);
            verifications.push_back(request);
            return next(verdicts);
        };
        // Flattens a status to "id type key value", with the value as JSON, so a text keeps its
        // quotes: sess-1 orvane1 error "HTTP Status: 500". Before any planner answer the id is
        // empty and the line starts with a space.
        s.writeRunStatus = [this](const std::string& id, std::string_view type, std::string_view key,
                                  const nlohmann::ordered_json& value) {
            std::lock_guard lock(mutex);
            statuses.push_back(id + " " + std::string(type) + " " + std::string(key) + " " + value.dump());
        };
        s.postRunComplete = [this](const nlohmann::ordered_json& body) -> ServerResult<std::string> {
            std::lock_guard lock(mutex);
            completes.push_back(body);
            return std::string("{}");
        };
        s.errorMessage = [](const LLMError& error) { return error.text(); };
        // An optional is returned so that a switch set to false and a switch nobody set stay
        // different for the planner.
        s.userDefaultBool = [this](std::string_view key) -> std::optional<bool> {
            auto found = admin.find(std::string(key));
            return found == admin.end() ? std::nullopt : std::optional<bool>(found->second);
        };
        s.isInternalUser = [] { return true; };
        s.agentIsRunning = [this] { return agentRunning; };
        s.apiRequest = [this] { return apiTab; };
        s.reportKnowledge = [this](const nlohmann::json& list) {
            std::lock_guard lock(mutex);
            knowledge.push_back(list);
        };
        s.uploadTrajectory = [this](const std::string& id) {
            std::lock_guard lock(mutex);
            uploads.push_back(id);
        };
        // The fake clock keeps a list of the pauses asked of it, which the run-complete test reads
        // back; a test that needs a pause it can interrupt puts its own clock in otherClock first.
        s.clock = otherClock ? otherClock : std::shared_ptr<platform::Clock>(clock);
        return std::make_shared<Planner>(std::move(parts));
    }

    // The loop's result as text: the printed value, or "failure: " + the text.
    std::string loop(Planner& planner, const std::string& debugCode = "") {
        // Runs one task and then waits for the background reports, so that a caller may read
        // statuses, completes and uploads right after it. A test that must act during those
        // reports has to call the planner's own loop instead.
        const auto result = planner.loop("Find the number", debugCode, "ctx");
        EXPECT_TRUE(planner.waitForTasks(5s));
        if (!result)
            return "failure: " + result.error();
        // The result has three layers: a failure text, then no value when the plan returned
        // nothing, then a value that may itself be absent and gives "unconvertible". The prefix
        // keeps them apart, so "failure: failure" is the failure text "failure".
        if (!*result)
            return "no value";
        return (*result)->value ? printedPlanValue(*(*result)->value) : "unconvertible";
    }

    std::vector<std::string> messages() {
        // Chat changes are applied asynchronously, so the items are read only once the pending
        // ones are in; without the wait a message just said could be missing.
        manager->waitForChatChanges();
        std::vector<std::string> texts;
        for (const auto& item : manager->debugOutputManager().items()) {
            std::string text = item.message;
            // Only newlines at the end are dropped. Those inside a message stay, so an expected
            // text must match the rest exactly.
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            texts.push_back(std::move(text));
        }
        return texts;
    }
    // Returns a copy in the order the records arrived. They are posted by background tasks, so
    // that order need not be the order of the plans.
    std::vector<std::string> runStatuses() {
        std::lock_guard lock(mutex);
        std::vector<std::string> sent;
        for (const auto& body : completes)
            sent.push_back(body["run_status"].get<std::string>());
        return sent;
    }
};

bool has(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What happens after a plan has run: the loop's end (or a new plan), the requests made, whether the
// verifier was asked, the plan history it learnt and the run-complete records.
TEST(PlannerTest, OutcomesOfAPlanEndTheLoopOrPlanAgain) {
    // The verdict's conclusion is compared with case: the case answering "Success" below is
    // planned again just as a refusal is.
    const VerificationResult passed{"success", "Done."};
    const VerificationResult refused{"failure", "Nothing happened."};
    struct Case {
        std::string name;
        std::vector<PlanRun> runs;
        std::vector<ServerResult<VerificationResult>> verdicts;
        int maxSteps = 200;
        bool agentRunning = true;
        std::map<std::string, bool> admin;
        std::string code = "click(\"Go\");";
        std::string expected;
        // Also the expected number of planning iterations, since each iteration in these cases
        // makes one request.
        int requests;
        int verifications;
        // A failed run leaves its error text, a refused plan leaves "failure" although it returned
        // a value, and a plan with incomplete asynchronous subtasks leaves "success". A plan that
        // ends the task by passing, by a stop, by the step limit or by a model failure leaves
        // nothing.
        std::vector<std::string> planResults; // the plan history's results at the end
        std::vector<std::string> runComplete; // in any order
        std::string message;                  // a chat message the run shows
        std::string status = "";              // a run status written
    };
    // The cases also fix which outcome wins. A run that used 200 of 200 steps is a timeout even
    // though its text says "Cancelled", and a TypeError is a stop when the tab's agent no longer
    // runs. A single scripted run repeats, so the Save case makes two requests with the same error
    // and ends there, while e1 to e10 differ each time and use up all ten iterations.
    const std::vector<Case> cases = {
        {"verified success",
         {PlanRun{agent::Value(42.0)}},
         {passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "42",
         1,
         1,
         {},
         {"success"},
         ""},
        {"a stop's exception text",
         {PlanRun{std::unexpected(std::string("Error: Cancelled by user"))}},
         {passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "failure: canceled",
         1,
         0,
         {},
         {"canceled"},
         ""},
        {"the tab's agent stopped",
         {PlanRun{std::unexpected(std::string("TypeError: x"))}},
         {passed},
         200,
         false,
         {},
         "click(\"Go\");",
         "failure: canceled",
         1,
         0,
         {},
         {"canceled"},
         ""},
        {"the step limit, whatever the text",
         {PlanRun{std::unexpected(std::string("Cancelled")), 200}},
         {passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "failure: timeout",
         1,
         0,
         {},
         {"timeout"},
         "Reached maximum number of steps (200)."},
        {"a failed plan is planned again",
         {PlanRun{std::unexpected(std::string("TypeError: x"))}, PlanRun{agent::Value("found")}},
         {passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "found",
         2,
         1,
         {"TypeError: x"},
         {"failure", "success"},
         "Replanning..."},
        {"one iteration without replanning",
         {PlanRun{std::unexpected(std::string("TypeError: x"))}},
         {passed},
         200,
         true,
         {{"adminAllowReplan", false}},
         "click(\"Go\");",
         "failure: unknown error",
         1,
         0,
         {"TypeError: x"},
         {"failure"},
         "The task stopped: it was not done after 1 plan. The last failure: TypeError: x"},
        // A button that does nothing: each plan's subtask fails alike and the page stays as it was.
        {"a plan failing as the last one did on an unchanged page ends the task with its cause",
         {PlanRun{std::unexpected(std::string("Exception: Failed to complete subtask: press Save"))}},
         {passed},
         200,
         true,
         {},
         "subtask(\"press Save\");",
         "failure: no progress",
         2,
         0,
         {"Exception: Failed to complete subtask: press Save",
          "Exception: Failed to complete subtask: press Save"},
         {"failure", "failure"},
         "The task stopped: the plan failed 2 times in a row on an unchanged page. The last failure: "
         "Exception: "
         "Failed to complete subtask: press Save"},
        {"plans failing each its own way run out with the last cause",
         {PlanRun{std::unexpected(std::string("e1"))}, PlanRun{std::unexpected(std::string("e2"))},
          PlanRun{std::unexpected(std::string("e3"))}, PlanRun{std::unexpected(std::string("e4"))},
          PlanRun{std::unexpected(std::string("e5"))}, PlanRun{std::unexpected(std::string("e6"))},
          PlanRun{std::unexpected(std::string("e7"))}, PlanRun{std::unexpected(std::string("e8"))},
          PlanRun{std::unexpected(std::string("e9"))}, PlanRun{std::unexpected(std::string("e10"))}},
         {passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "failure: unknown error",
         10,
         0,
         {"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8", "e9", "e10"},
         {"failure", "failure", "failure", "failure", "failure", "failure", "failure", "failure", "failure",
          "failure"},
         "The task stopped: it was not done after 10 plans. The last failure: e10"},
        {"the model failing at the verdict ends the task with its cause",
         {PlanRun{agent::Value(7.0)}},
         {std::unexpected(LLMError::modelFailure("local-model refused the request (HTTP 500)."))},
         200,
         true,
         {},
         "click(\"Go\");",
         "failure: model failure",
         1,
         1,
         {},
         {"failure"},
         "The task stopped: the model could not be asked. local-model refused the request (HTTP 500). Check "
         "the model in Settings \u2192 Model."},
        {"incomplete async subtasks plan again without the verifier",
         {PlanRun{agent::Value(1.0), 1, {"task a", "task b"}}, PlanRun{agent::Value(2.0)}},
         {passed},
         200,
         true,
         {},
         "asyncSubtask(\"task a\");",
         "2",
         2,
         0,
         {"success"},
         {"failure", "success"},
         ""},
        {"incomplete async subtasks with no steps left",
         {PlanRun{agent::Value(1.0), 200, {"task a"}}},
         {passed},
         200,
         true,
         {},
         "asyncSubtask(\"task a\");",
         "failure: failure",
         1,
         0,
         {"success"},
         {"failure"},
         ""},
        {"\"Success\" is not a success",
         {PlanRun{agent::Value(1.0)}, PlanRun{agent::Value(2.0)}},
         {VerificationResult{"Success", "Hm."}, passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "2",
         2,
         2,
         {"failure"},
         {"failure", "success"},
         ""},
        {"a refused plan with no steps left",
         {PlanRun{agent::Value(1.0), 200}},
         {refused},
         200,
         true,
         {},
         "click(\"Go\");",
         "failure: failure",
         1,
         1,
         {"failure"},
         {"failure"},
         "The task is not done. The last failure: Nothing happened."},
        {"a failed verifier request passes the plan",
         {PlanRun{agent::Value(7.0)}},
         {std::unexpected(LLMError::unknownError("HTTP Status: 500"))},
         200,
         true,
         {},
         "click(\"Go\");",
         "7",
         1,
         1,
         {},
         {"success"},
         "",
         "sess-1 orvane1 error \"HTTP Status: 500\""},
        {"the verifier switched off",
         {PlanRun{agent::Value(7.0)}},
         {refused},
         200,
         true,
         {{"adminVerifierEnabled", false}},
         "click(\"Go\");",
         "7",
         1,
         0,
         {},
         {"success"},
         ""},
        // A subtask's model could not be asked (the subtask put the cause in the chat): the task
        // ends, with neither a new plan nor the verifier.
        {"a subtask's model failure",
         {PlanRun{
             std::unexpected(std::string("Exception: Error: model failure in subtask: find it at line 1"))}},
         {passed},
         200,
         true,
         {},
         "subtask(\"find it\");",
         "failure: model failure",
         1,
         0,
         {},
         {"failure"},
         ""},
        {"a plan without a return value",
         {PlanRun{agent::Value()}},
         {passed},
         200,
         true,
         {},
         "click(\"Go\");",
         "no value",
         1,
         1,
         {},
         {"success"},
         ""},
    };
    for (const auto& c : cases) {
        // A fresh harness for each case: step counts, queues and chat would otherwise carry over,
        // and 200 steps used in one case would time out the next.
        PlannerHarness h;
        h.runner->runs.assign(c.runs.begin(), c.runs.end());
        h.verdicts.assign(c.verdicts.begin(), c.verdicts.end());
        // One answer serves all requests of the case, so a replan runs the same code again and
        // only the runner's script makes the outcomes differ.
        h.plans = {PlanningOutput{"sess-1", reply(c.code), {}, {}}};
        h.maxSteps = c.maxSteps;
        h.agentRunning = c.agentRunning;
        h.admin = c.admin;
        // Built after the settings above, because the step limit is copied at this point.
        auto planner = h.planner();
        EXPECT_EQ(h.loop(*planner), c.expected) << c.name;
        EXPECT_EQ(static_cast<int>(h.requests.size()), c.requests) << c.name;
        EXPECT_EQ(planner->numPlanningIterations(), c.requests) << c.name;
        EXPECT_EQ(static_cast<int>(h.verifications.size()), c.verifications) << c.name;
        std::vector<std::string> results;
        // The history is read from the planner after the loop has ended, so it also shows the last
        // plan's entry, which no later request carried.
        for (const auto& outcome : planner->replanInfo().planHistory)
            results.push_back(outcome.result);
        EXPECT_EQ(results, c.planResults) << c.name;
        auto complete = h.runStatuses();
        auto expectedComplete = c.runComplete;
        // Both lists are sorted because the records come from separate background tasks; only
        // which statuses were sent, and how often, is compared.
        std::sort(complete.begin(), complete.end());
        std::sort(expectedComplete.begin(), expectedComplete.end());
        EXPECT_EQ(complete, expectedComplete) << c.name;
        // An empty text means the case makes no claim about the chat, not that the chat must be
        // empty.
        if (!c.message.empty())
            EXPECT_TRUE(has(h.messages(), c.message)) << c.name;
        if (!c.status.empty())
            EXPECT_TRUE(has(h.statuses, c.status)) << c.name;
        // When the model could not be asked there is nothing for the user to rate, so the survey
        // must be off. This holds for a failure at the verdict as well as in a subtask.
        if (c.expected == "failure: " + std::string(modelFailureStatus))
            EXPECT_FALSE(planner->showSurveyAfterCompletion()) << c.name;
    }
}

// The records a replan leaves for the next request: the incomplete subtasks, and the failed plan
// with the verifier's verdict.
TEST(PlannerTest, TheNextRequestLearnsWhatTheLastPlanLeftUndone) {
    PlannerHarness h;
    // The first run leaves two subtasks incomplete and is planned again without a verdict, the
    // second is refused, and the third passes with 3. The two verdicts below therefore belong to
    // the second and third plans.
    h.runner->runs = {PlanRun{agent::Value(1.0), 1, {"task a", "task b"}}, PlanRun{agent::Value(2.0)},
                      PlanRun{agent::Value(3.0)}};
    h.verdicts = {VerificationResult{"failure", "No number."}, VerificationResult{"success", "Done."}};
    // The third request gets the "sess-2" answer again, as the last answer in the queue repeats.
    h.plans = {PlanningOutput{"sess-1", reply("asyncSubtask(\"task a\");"), {}, {}},
               PlanningOutput{"sess-2", reply("click(\"Go\");"), {}, {}}};
    auto planner = h.planner();
    EXPECT_EQ(h.loop(*planner), "3");
    ASSERT_EQ(h.requests.size(), 3u);
    const auto& second = h.requests[1].replanInfo;
    // The subtasks keep the order in which the runner listed them.
    EXPECT_EQ(second["incompleteSubtasks"], nlohmann::ordered_json({"task a", "task b"}));
    EXPECT_EQ(second["planHistory"].size(), 1u);
    EXPECT_EQ(second["planHistory"][0]["result"], "success");
    const auto& third = h.requests[2].replanInfo;
    // The list keeps the entry of the first plan and adds the refused one, so the new record is at
    // index 1. The size must be asserted first, or a short list would be indexed past its end.
    ASSERT_EQ(third["planHistory"].size(), 2u);
    EXPECT_EQ(third["planHistory"][1]["verificationConclusion"], "failure");
    EXPECT_EQ(third["planHistory"][1]["verificationExplanation"], "No number.");
    // The later requests and the reports name the back end's latest session.
    EXPECT_EQ(h.requests[1].previousSessionId, "sess-1");
    EXPECT_EQ(h.requests[2].previousSessionId, "sess-2");
}

// A failed planner request ends the loop with its message and no run status; it counts as an
// iteration.
TEST(PlannerTest, AFailedPlannerRequestEndsTheLoopWithItsMessage) {
    struct Case {
        LLMError error;
        std::string expected;
        std::string message; // empty: the sign-in item
    };
    // The order of the checks shows in the first case: its text names both the token limit and a
    // cancel, and the token limit wins. The LLMError::tokenLimit kind is another matter: it ends
    // as a planning mistake and shows its own text.
    const std::vector<Case> cases = {
        {LLMError::unknownError("token limit reached, request cancelled"), "failure: personal token",
         std::string(Planner::tokenLimitMessage)},
        {LLMError::unknownError("request cancelled"), "failure: cancelled",
         "Cancel requested by user, disengaged"},
        {LLMError::userNotFoundError("who?"), "failure: planning mistake", ""},
        {LLMError::tokenLimit("Quota used up for today"), "failure: planning mistake",
         "Quota used up for today"},
        {LLMError::unknownError("HTTP Status: 502"), "failure: planning mistake", "Planning mistake"},
        {LLMError::modelFailure("m refused the request (HTTP 401): Bad key."), "failure: model failure",
         "The task stopped: the model could not be asked. m refused the request (HTTP 401): Bad key. Check "
         "the model in Settings \u2192 Model."},
    };
    for (const auto& c : cases) {
        PlannerHarness h;
        h.plans = {std::unexpected(c.error)};
        auto planner = h.planner();
        EXPECT_EQ(h.loop(*planner), c.expected) << c.error.text();
        // The iteration is counted although no plan came of it.
        EXPECT_EQ(planner->numPlanningIterations(), 1) << c.error.text();
        // No plan exists after a failed request, so the runner must not have been called, and the
        // two checks below expect neither a status nor a run-complete record.
        EXPECT_TRUE(h.runner->codes.empty()) << c.error.text();
        EXPECT_TRUE(h.statuses.empty()) << c.error.text();
        EXPECT_TRUE(h.completes.empty()) << c.error.text();
        h.manager->waitForChatChanges();
        const auto items = h.manager->debugOutputManager().items();
        if (c.message.empty()) {
            ASSERT_FALSE(items.empty());
            // An unknown user gets an item of the sign-in kind as the last one in the chat, so the
            // kind is checked along with the text.
            EXPECT_EQ(items.back().type.kind, DebugOutputItemKind::signin);
            EXPECT_EQ(items.back().message, System1Agent::signInMessage);
        } else {
            EXPECT_TRUE(has(h.messages(), c.message)) << c.error.text();
        }
    }
}

TEST(PlannerTest, AStopBeforeTheFirstIterationMakesNoRequest) {
    PlannerHarness h;
    // Cancelled before the planner exists, so the check ahead of the first iteration already sees
    // it and no request goes out.
    h.stop.cancel();
    auto planner = h.planner();
    EXPECT_EQ(h.loop(*planner), "failure: cancelled");
    EXPECT_TRUE(h.requests.empty());
    EXPECT_TRUE(has(h.messages(), "Disengaged Planner per user request."));
    // The status begins with a space because no planner answer has given a session id yet. Its
    // spelling "canceled" differs from the loop's "cancelled", and both are matched as text.
    EXPECT_EQ(h.statuses, std::vector<std::string>{" orvane1 execution_outcome \"canceled\""});
}

// The request: the query, the seven observation entries with the last ten chat lines, the goal and
// the replanning record.
TEST(PlannerTest, TheRequestCarriesTheObservationAndTheLastTenChatLines) {
    PlannerHarness h;
    // Twelve messages are two more than a request carries, so 1 and 2 must be dropped. Odd numbers
    // come from the user and even ones from the agent, which checks the speaker's name on each
    // line.
    for (int i = 1; i <= 12; ++i) {
        auto item = DebugOutputItem::fresh();
        item.message = "line one\nmessage " + std::to_string(i) + "\n";
        item.owner = i % 2 ? DebugOutputItemOwner::user : DebugOutputItemOwner::agent;
        h.manager->appendChatItem(item);
    }
    // The messages must have reached the chat before the loop observes it, or the request would
    // carry fewer lines.
    h.manager->waitForChatChanges();
    auto planner = h.planner();
    h.loop(*planner);
    ASSERT_EQ(h.requests.size(), 1u);
    const auto& request = h.requests[0];
    // The query joins the message and the context with a newline, while userInput keeps the
    // message alone.
    EXPECT_EQ(request.query, "Find the number\nctx");
    EXPECT_EQ(request.userInput, "Find the number");
    EXPECT_EQ(request.goal, llmGoal::orvane1_high_level_plan);
    EXPECT_EQ(request.agentType, AgentType::S1Planner);
    EXPECT_TRUE(request.allowSubtasks);
    EXPECT_EQ(request.extraFields.size(), 7u);
    EXPECT_EQ(request.extraFields.at("state"), "initial");
    EXPECT_EQ(request.extraFields.at("url"), "http://page.test/");
    EXPECT_EQ(request.extraFields.at("focused_element"), "button Go");
    // The image entry is sent as empty text even though the tab has a screenshot: the observation
    // holds text only.
    EXPECT_EQ(request.extraFields.at("image"), "");
    std::string chat;
    // Message i becomes one line: its inner newline turns into a space and its last one goes. The
    // lines run from the oldest, 3, to the newest, 12, with a newline between them and none at the
    // end.
    for (int i = 3; i <= 12; ++i)
        chat += std::string(i % 2 ? "user" : "agent") + ": line one message " + std::to_string(i) +
                (i < 12 ? "\n" : "");
    EXPECT_EQ(request.extraFields.at("chatMessage"), chat);
    // On a first request the history is an empty array, not a missing key.
    EXPECT_EQ(request.replanInfo["planHistory"], nlohmann::ordered_json::array());
}

// Which replies ask for feedback and show their explanation: only fenced code calling one of the
// plan functions. A reply without fences runs whole.
TEST(PlannerTest, OnlyFencedCodeCallingAPlanFunctionShowsItsExplanation) {
    struct Case {
        std::string reply;
        std::string code; // what runs
        bool action;
    };
    // A click alone does not count as an action, while subtask and wait do. The third answer has
    // no fence, so even its explanation tags are run as code. The fourth joins two blocks, one
    // marked javascript and one js, with an empty line between them, and the wait in the second
    // block is enough.
    const std::vector<Case> cases = {
        {reply("const n = subtask(\"Click Go\", \"number\");\nreturn n;"),
         "const n = subtask(\"Click Go\", \"number\");\nreturn n;", true},
        {reply("click(\"Go\");"), "click(\"Go\");", false},
        {"<explanation>\nI click Go.\n</explanation>\nopen(\"x\");",
         "<explanation>\nI click Go.\n</explanation>\nopen(\"x\");", false},
        {reply("return 1;") + "\n```js\nwait(1);\n```", "return 1;\n\nwait(1);", true},
    };
    for (const auto& c : cases) {
        PlannerHarness h;
        h.plans = {PlanningOutput{"sess-1", c.reply, {}, {}}};
        auto planner = h.planner();
        h.loop(*planner);
        // Asserted before the code is read below, since an answer that never ran would leave the
        // list empty.
        ASSERT_EQ(h.runner->codes.size(), 1u) << c.reply;
        EXPECT_EQ(h.runner->codes[0], c.code);
        EXPECT_EQ(planner->codeContainsAction(), c.action) << c.reply;
        // In a run that succeeds the survey follows the action flag, so a plan that only clicks
        // does not ask for feedback.
        EXPECT_EQ(planner->showSurveyAfterCompletion(), c.action) << c.reply;
        EXPECT_EQ(has(h.messages(), "I click Go."), c.action) << c.reply;
    }
}

TEST(PlannerTest, RetrievedKnowledgeGoesOnlyToATabServingAnExternalProcess) {
    for (const bool api : {false, true}) {
        PlannerHarness h;
        h.apiTab = api;
        // The last member is the knowledge retrieved for the plan. It is present in both rounds,
        // so only the tab's flag decides whether it is reported.
        h.plans = {PlanningOutput{"sess-1", reply("click(\"Go\");"), {}, std::vector<std::string>{"tip"}}};
        auto planner = h.planner();
        h.loop(*planner);
        EXPECT_EQ(h.knowledge.size(), api ? 1u : 0u);
    }
}

// The run-complete record: the error line one lower (or -1), the tab's end state and the agent type;
// with "skipFirebaseWriteForLLM" nothing is sent, no last screenshot taken and nothing uploaded.
TEST(PlannerTest, TheRunCompleteRecordAndItsSwitch) {
    // A positive line is sent one lower, 1 as 0 and 5 as 4. Both 0 and -1 give -1, so the value
    // does not go below that.
    for (const auto& [line, expected] : std::vector<std::pair<int, int>>{{1, 0}, {5, 4}, {0, -1}, {-1, -1}}) {
        const auto body = plannerRunComplete("sess", "success", line, {"u", "t", "Title", "f"}, std::nullopt,
                                             AgentType::S1Planner);
        EXPECT_EQ(body["error_line_number"], expected) << line;
        EXPECT_EQ(body["agentType"], "S1_planner");
        EXPECT_FALSE(body["end_state"].contains("image"));
        EXPECT_EQ(body["end_state"]["state"], "end");
    }
    for (const bool skip : {false, true}) {
        PlannerHarness h;
        // The switch is set in both rounds, so false is tested as a given value and not as an
        // absent key.
        h.admin["skipFirebaseWriteForLLM"] = skip;
        h.runner->errorLine = 3;
        auto planner = h.planner();
        EXPECT_EQ(h.loop(*planner), "42");
        EXPECT_EQ(h.runStatuses(), skip ? std::vector<std::string>{} : std::vector<std::string>{"success"});
        EXPECT_EQ(h.uploads, skip ? std::vector<std::string>{} : std::vector<std::string>{"sess-1"});
        if (!skip) {
            EXPECT_EQ(h.completes[0]["error_line_number"], 2);
            EXPECT_TRUE(h.completes[0]["end_state"].contains("image"));
            // The end of a run pauses once, for 3 seconds, before the last screenshot. The fake
            // clock notes the pause, so its exact length can be checked.
            EXPECT_EQ(h.clock->sleeps(), std::vector<platform::Clock::Duration>{3s});
        }
        // The first screenshot of the iteration, and the last one only when reports are sent.
        int screenshots = 0;
        // Counts the trajectory's steps that carry an image; steps without one do not matter here.
        for (const auto& step : h.manager->trajectory())
            screenshots += step.image ? 1 : 0;
        EXPECT_EQ(screenshots, skip ? 1 : 2);
    }
}

// A clock whose sleeps last until their token is cancelled (at most 10 s), saying when one begins.
class PausingClock final : public platform::Clock {
public:
    // Real time is passed through; only sleeping differs from the system clock.
    TimePoint now() const override { return platform::systemClock().now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return platform::systemClock().wallNow();
    }
    // Good for one sleep: a promise can be set once, and a second set_value would throw. The 10
    // second limit keeps a test from hanging if the token is not cancelled.
    bool sleepFor(Duration, const platform::CancellationToken& token) override {
        // Signalled before the wait starts, so the test thread can go on while this thread is held
        // in the pause.
        pausing.set_value();
        return token.waitFor(10s);
    }
    std::promise<void> pausing;
};

// The planner goes (its owner, on the main thread) during the pause after a run: its going ends the
// pause at once, and the last screenshot and the upload that would follow it are left out.
TEST(PlannerTest, ItsGoingEndsTheEndOfRunPause) {
    PlannerHarness h;
    auto clock = std::make_shared<PausingClock>();
    h.otherClock = clock;
    auto planner = h.planner();
    // Calls the planner directly, because the harness's loop would wait up to 5 seconds for the
    // background tasks, and one of them is about to be held in the pause.
    EXPECT_TRUE(planner->loop("Find the number", "", "ctx").has_value());
    // Without this wait the planner could be destroyed before the pause began, and the test would
    // not exercise the interruption.
    clock->pausing.get_future().wait();
    // Drops the test's only reference, so the destructor runs here and has to end the pause.
    planner.reset();
    // The list belongs to the upload callback, which runs on another thread, so it is read under
    // the mutex.
    std::lock_guard lock(h.mutex);
    EXPECT_TRUE(h.uploads.empty());
}

} // namespace
} // namespace kv::app
