// A plan starting seven asynchronous subtasks in a real window at the parallelism 2: the subtasks run
// in sub-tabs filed under the run's tab, at most two at once; the one that fails leaves its sub-tab to
// be reused, so six sub-tabs serve seven subtasks; the run's chat shows seven subtask cards and
// Promise.all logs the seven answers. A second run is stopped while its subtasks work, and every
// sub-tab's executor ends within a second.
//
// The executor in the sub-tabs is a stand-in that takes 300 ms per subtask (and fails "task 1");
// the subtask executor itself is tested on its own.

#include "app/agents/planner/BrowserPlanSubtaskHost.h"
#include "app/agents/planner/PlanRunner.h"

#include "app/agents/runners/BrowserScriptTab.h"
#include "app/browser/testing/BrowserDesktopSession.h"
#include "app/control/Scheduler.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"
#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "tests/support/AppDriver.h"
#include "tests/support/Desktop.h"
#include "tests/support/StubServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// The test thread serves the main loop while a plan runs on a worker, and the sub-tabs' executors
// report back through counters kept under one mutex. A test calls makeRunner, then start, then
// finish, and the same runner, scheduler and session token carry over from one run to the next.
class PlanRunnerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body but not TearDown, which therefore also has
        // to work with the pointers still null.
        ASSERT_EQ(kv::test::missingDesktopPieces(), "") << "run under scripts/with-desktop";
        desktop::startBrowserDesktop();
        kv::test::StubServer::Options stubOptions;
        stubOptions.staticDir = kv::test::sourceDir() / "tests/fixtures/pages";
        stub = std::make_unique<kv::test::StubServer>(stubOptions);
        window = std::make_unique<desktop::BrowserDesktopWindow>(std::make_shared<WebViewOptions>());
        tab = window->browser->createTab({});
        ASSERT_TRUE(desktop::loadAndWait(*tab, stub->url("/pages/go.html")));
        conversation = makeConversation();
        // This limit is the number the test checks peak against, and the number of executors its
        // second run waits for before it stops.
        scheduler.setMaxConcurrentTasks(2);
    }
    void TearDown() override {
        // The runner goes first because its destructor cancels and waits for subtasks that still
        // call execute on this fixture. Only after that does a count of running tasks mean
        // anything, and only then are the tab and window released.
        runner.reset();
        EXPECT_EQ(scheduler.runningTasks(), 0);
        tab.reset();
        window.reset();
    }

    std::shared_ptr<ActionManager> makeConversation() {
        ConversationServices services;
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        auto fake = testing::FakeTab::make(services);
        // Callers receive only the manager, so the fixture holds on to the fake tab behind it.
        fakes.push_back(fake);
        return fake->actionManager();
    }

    // The sub-tabs' executor stand-in: 300 ms per subtask (ending early on a stop); "task 1" fails.
    SubtaskExecutionResult execute(const std::shared_ptr<BrowserTab>& subtab,
                                   const SubtaskExecution& execution,
                                   const platform::CancellationToken& token) {
        {
            std::lock_guard lock(mutex);
            // The peak is taken in the same locked step as the increment, so a moment with two
            // executors inside cannot be missed: going from 1 to 2 records 2.
            peak = std::max(peak, ++running);
            tabsUsed.push_back(subtab.get());
        }
        // The wait is outside the lock, otherwise the executors would take turns and peak could
        // not rise above 1. It returns false when the token ended the wait early.
        const bool fullTime = token.waitFor(hold);
        SubtaskExecutionResult result;
        {
            std::lock_guard lock(mutex);
            --running;
            ++ended;
            lastEnd = std::chrono::steady_clock::now();
            const bool fail = failFirst && execution.query == "task 1";
            // A stop is tested before the planned failure, so a stopped "task 1" counts as
            // canceled and not as failed.
            result.outcome = !fullTime ? agent::OutcomeV2::make(agent::OutcomeType::canceled, {"stopped"})
                             : fail    ? agent::OutcomeV2::make(agent::OutcomeType::failure, {"no luck"})
                                       : agent::OutcomeV2::make(agent::OutcomeType::success, {},
                                                                agent::Value("answer " + execution.query));
        }
        return result;
    }

    void makeRunner() {
        BrowserPlanSubtaskHostParts hostParts;
        hostParts.browser = window->browser;
        hostParts.tab = tab;
        hostParts.actionManager = conversation;
        hostParts.scheduler = &scheduler;
        hostParts.conversationOf = [this](const BrowserTab& subtab) {
            // The lock covers the lookup, the creation and the push into fakes inside
            // makeConversation. A sub-tab that serves a second subtask gets the conversation it
            // already had.
            std::lock_guard lock(mutex);
            auto& made = subConversations[&subtab];
            if (!made)
                made = makeConversation();
            return made;
        };
        hostParts.executor = [this](const std::shared_ptr<BrowserTab>& subtab,
                                    const std::shared_ptr<ActionManager>&, const SubtaskExecution& execution,
                                    const platform::CancellationToken& token) {
            return execute(subtab, execution, token);
        };
        PlanRunnerParts parts;
        parts.actionManager = conversation;
        parts.tab = std::make_shared<BrowserScriptTab>(tab);
        parts.subtasks = std::make_shared<BrowserPlanSubtaskHost>(std::move(hostParts));
        // Every run of this runner is under this one token, so cancelling the session also rules
        // out any later run. That is why the stop comes last in the test.
        parts.token = session.token();
        parts.subtabSettle = 200ms;
        auto made = PlanRunner::create(std::move(parts));
        ASSERT_TRUE(made) << made.error();
        runner = std::move(*made);
    }

    // Runs the plan on a worker while this thread serves the main loop.
    std::future<PlanRunner::Result> start(std::string plan) {
        return std::async(std::launch::async, [this, plan = std::move(plan)] {
            auto result = runner->run(plan);
            // The empty task gives the main loop something to process as the run ends, so that
            // serveUntil gets a turn to look at the future.
            platform::MainActor::post([] {});
            return result;
        });
    }
    PlanRunner::Result finish(std::future<PlanRunner::Result>& run) {
        // Polling with a zero wait keeps this thread serving the main loop. Blocking on the future
        // directly would hold up the main-thread work that the plan may be waiting for.
        desktop::serveUntil([&] { return run.wait_for(0s) == std::future_status::ready; }, 120s);
        return run.get();
    }

    static std::string sevenSubtasks() {
        // Promise.all keeps the order of the jobs array whatever order the subtasks end in, so the
        // logged list can be compared as a whole.
        return "const jobs = [];\n"
               "for (let i = 1; i <= 7; ++i) jobs.push(asyncSubtask('task ' + i, 'string'));\n"
               "Promise.all(jobs).then(v => console.log('answers: ' + JSON.stringify(v)));";
    }

    std::unique_ptr<kv::test::StubServer> stub;
    std::unique_ptr<desktop::BrowserDesktopWindow> window;
    BrowserTabPtr tab;
    std::vector<std::shared_ptr<testing::FakeTab>> fakes;
    std::shared_ptr<ActionManager> conversation;
    Scheduler scheduler;
    platform::CancellationSource session;
    std::unique_ptr<PlanRunner> runner;

    std::mutex mutex;
    std::map<const BrowserTab*, std::shared_ptr<ActionManager>> subConversations;
    // hold and failFirst are changed only between runs, when no executor is inside execute, so
    // hold can be read there without the lock.
    std::chrono::milliseconds hold{300};
    bool failFirst = true;
    int running = 0;
    int peak = 0;
    int ended = 0;
    std::vector<const BrowserTab*> tabsUsed;
    std::chrono::steady_clock::time_point lastEnd;
};

TEST_F(PlanRunnerDesktop, SevenSubtasksInSubtabsAtParallelismTwoAndAStopReachesThem) {
    ScopedLoggerCapture capture;
    makeRunner();
    auto run = start(sevenSubtasks());
    const auto result = finish(run);
    ASSERT_TRUE(result) << result.error();

    EXPECT_LE(peak, 2);
    EXPECT_EQ(ended, 7);
    // Six sub-tabs under the run's tab: the failed subtask's sub-tab served another one.
    EXPECT_EQ(tab->children.get().size(), 6u);
    // std::unique removes only neighbouring duplicates, hence the sort. Seven recorded pointers
    // reduce to six because one sub-tab appears twice.
    std::vector<const BrowserTab*> distinct = tabsUsed;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct.size(), 6u);
    // This is polled because a sub-tab's flag may still be set for a moment after the run has
    // returned.
    EXPECT_TRUE(desktop::serveUntil(
        [&] {
            const auto& children = tab->children.get();
            return std::none_of(children.begin(), children.end(),
                                [](const auto& child) { return child->agentIsRunning().get(); });
        },
        5s))
        << "a sub-tab still shows a running agent";
    // The failed "task 1" resolves with the empty text of its return type and does not reject; a
    // rejection would keep the then callback from logging any answers.
    EXPECT_TRUE(
        capture.contains("console.log: answers: [\"\",\"answer task 2\",\"answer task 3\",\"answer task "
                         "4\",\"answer task 5\",\"answer task 6\",\"answer task 7\"]"));
    conversation->waitForChatChanges();
    int cards = 0;
    for (const auto& item : conversation->debugOutputManager().items())
        cards += item.monologueTitle.starts_with("task ") ? 1 : 0;
    EXPECT_EQ(cards, 7);
    EXPECT_EQ(runner->failedAsyncSubtasks(), std::vector<std::string>{"task 1"});

    // The second run: a Stop while two subtasks work and five wait for a slot.
    hold = 60s;
    // With a hold of 60 s, an executor that ends within the test's limits can only have been
    // stopped.
    failFirst = false;
    const int endedBefore = ended;
    auto stopped = start(sevenSubtasks());
    // Stopping before both slots are taken would leave fewer than two executors to stop, and the
    // final count of 2 would not hold.
    desktop::serveUntil(
        [&] {
            std::lock_guard lock(mutex);
            return running == 2;
        },
        20s);
    // The time is taken before the cancel, so the measured span includes the whole way from the
    // session's token to the executors.
    const auto stopAt = std::chrono::steady_clock::now();
    session.cancel();
    (void)finish(stopped);
    // The end of the run is no proof that the executors have ended, so they are waited for on
    // their own.
    const bool allEnded = desktop::serveUntil(
        [&] {
            std::lock_guard lock(mutex);
            return running == 0;
        },
        5s);
    EXPECT_TRUE(allEnded);
    std::chrono::steady_clock::duration took;
    {
        std::lock_guard lock(mutex);
        took = lastEnd - stopAt;
    }
    EXPECT_LT(took, 1s);
    RecordProperty("stop_to_all_subtabs_ended_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // ended keeps counting across runs, from 7 to 9. The difference of 2 shows that the five
    // subtasks waiting for a slot never reached an executor.
    EXPECT_EQ(ended - endedBefore, 2);
}

} // namespace
} // namespace kv::app
