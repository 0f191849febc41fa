/*
 * Runs real programs through JSAgentRunner with the real launcher and Scheduler, replacing only
 * the sub-tabs and their sessions. FakeSessions counts what the launcher asks for and lets each
 * test decide how long a session lasts and what it answers. LauncherHarness wires these together
 * and checks on the way out that the scheduler has no task still running. Tests about timing hold
 * sessions with promises, tokens or the peak count, so their results do not hang on thread speed.
 */
#include "app/agents/runners/SubtabSubtaskLauncher.h"

#include "app/agents/runners/JSAgentRunner.h"
#include "app/agents/runners/fake/FakeScriptTab.h"
#include "app/conversation/testing/FakeTab.h"
#include "app/conversation/testing/ManualScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

namespace kv::app {
namespace {

// The sessions of a test: sub-tabs are counted, each session answers what the test's function
// returns for its request, and the peak number of sessions running at once is kept.
struct FakeSessions {
    // Sessions run on the launcher's worker threads, so the counters and the request list below
    // change under this lock.
    std::mutex mutex;
    int opened = 0;
    int running = 0;
    int peak = 0;
    std::vector<std::string> requests;
    std::function<std::optional<std::string>(const std::string&, const platform::CancellationToken&)> answer =
        [](const std::string& request, const platform::CancellationToken&) {
            return std::optional<std::string>("answer to " + request);
        };

    // The functions capture this, so the FakeSessions object must stay in place and outlive the
    // launcher that holds them.
    SubtabSessions services() {
        SubtabSessions sessions;
        sessions.openSubtab = [this] {
            std::lock_guard lock(mutex);
            ++opened;
            return std::make_shared<SubtaskTab>();
        };
        sessions.performSubtask = [this](SubtaskTab&, const std::string& request,
                                         const platform::CancellationToken& token) {
            {
                std::lock_guard lock(mutex);
                requests.push_back(request);
                // The increment happens inside the comparison, so the peak includes the session
                // that is just starting.
                peak = std::max(peak, ++running);
            }
            // Called without the lock: holding it would let only one session run at a time, and an
            // answer that takes the mutex itself would deadlock.
            auto result = answer(request, token);
            std::lock_guard lock(mutex);
            --running;
            return result;
        };
        return sessions;
    }
};

// The launcher keeps a pointer to scheduler and the session functions point into sessions, so both
// are declared before runner and outlive it.
struct LauncherHarness {
    std::shared_ptr<testing::FakeTab> conversationTab;
    std::shared_ptr<testing::FakeScriptTab> tab = std::make_shared<testing::FakeScriptTab>();
    Scheduler scheduler;
    FakeSessions sessions;
    platform::CancellationSource session;
    std::unique_ptr<JSAgentRunner> runner;

    explicit LauncherHarness(int parallelism = 5, SubtaskNesting nesting = SubtaskNesting::topLevel,
                             std::chrono::milliseconds subtaskWait = std::chrono::seconds(600)) {
        scheduler.setMaxConcurrentTasks(parallelism);
        ConversationServices services;
        // This one serves the conversation tab; the limit on subtasks comes from the scheduler
        // member above.
        services.scheduler = std::make_shared<testing::ManualScheduler>();
        conversationTab = testing::FakeTab::make(services);
        JSAgentRunnerParts parts;
        parts.actionManager = conversationTab->actionManager();
        parts.tab = tab;
        parts.token = session.token();
        parts.subtaskWait = subtaskWait;
        parts.subtasks = std::make_shared<SubtabSubtaskLauncher>(
            SubtabSubtaskLauncherParts{&scheduler, sessions.services(), nesting});
        auto made = JSAgentRunner::create(std::move(parts));
        EXPECT_TRUE(made);
        runner = std::move(*made);
    }
    ~LauncherHarness() {
        // Destroyed by hand so that the count is read after the runner has gone; a slot not given
        // back by then shows as a running task.
        runner.reset();
        EXPECT_EQ(scheduler.runningTasks(), 0);
    }

    std::vector<std::string> logged() const { return runner->outputMessage(); }
};

TEST(SubtabSubtaskLauncherTest, WhatASubtaskResolvesWith) {
    struct Case {
        const char* name;
        const char* request;
        std::optional<std::string> answer;
        std::string logged;
        int sessions;
    };
    // The last column separates opening a tab from running a session: the empty request opens one
    // tab but starts no session.
    const Case cases[] = {
        {"an answer", "find it", "42", "42", 1},
        {"an empty request opens a tab", "", std::nullopt, "Opened a new tab.", 0},
        {"no answer", "find it", std::nullopt, "(Having a hard time obtaining results from my subtasks)", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherHarness h;
        h.sessions.answer = [&](const std::string&, const platform::CancellationToken&) { return c.answer; };
        const auto result =
            h.runner->run(std::string("subtask('") + c.request + "').then(v => console.log(v));");
        ASSERT_TRUE(result) << result.error();
        // The run waited for the subtask and for its then callback.
        EXPECT_EQ(h.logged(), std::vector<std::string>{c.logged});
        EXPECT_EQ(h.sessions.opened, 1);
        EXPECT_EQ(static_cast<int>(h.sessions.requests.size()), c.sessions);
        EXPECT_TRUE(
            h.runner->subtasks().all([](SubtaskStatus status) { return status == SubtaskStatus::complete; }));
    }
}

// Seven subtasks against a limit of five: a peak of 7 would mean the limit is ignored, one below 5
// that slots go unused.
TEST(SubtabSubtaskLauncherTest, SubtasksStayWithinTheLimitAndKeepTheirOwnEntries) {
    LauncherHarness h(5);
    // Each session is held until five run at once, so the peak shows the limit however slowly the
    // sessions start; the guard only ends a wait that a lower limit would make endless.
    h.sessions.answer = [&h](const std::string& request, const platform::CancellationToken&) {
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < guard) {
            {
                std::lock_guard lock(h.sessions.mutex);
                // The peak is polled rather than the running count because it never falls. The
                // last two sessions may have fewer than five running beside them, yet they leave
                // at once.
                if (h.sessions.peak >= 5)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::optional<std::string>(request);
    };
    // Seven at once, two of them with the same request.
    const auto result =
        h.runner->run("Promise.all(['a', 'b', 'c', 'd', 'e', 'same', 'same'].map(r => subtask(r)))\n"
                      "    .then(v => console.log(v.join(',')));");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(h.logged(), std::vector<std::string>{"a,b,c,d,e,same,same"});
    EXPECT_EQ(h.sessions.peak, 5);
    EXPECT_EQ(h.sessions.requests.size(), 7u);
}

TEST(SubtabSubtaskLauncherTest, SetSubtaskStatusKeepsOnlyTheThreeStatuses) {
    LauncherHarness h;
    // The run itself succeeds, since a refused status is not an error to the program; only the
    // entry for 'k' must be missing.
    ASSERT_TRUE(h.runner->run("setSubtaskStatus('k', 'bogus'); setSubtaskStatus('j', 'complete');"));
    EXPECT_FALSE(h.runner->subtasks().find("k").has_value());
}

TEST(SubtabSubtaskLauncherTest, AStopReachesTheSubtabSessions) {
    // With one slot, one subtask is in its session and the other is still waiting when the stop
    // comes, so a single test covers both.
    LauncherHarness h(1);
    std::atomic<int> stopped{0};
    h.sessions.answer = [&](const std::string&, const platform::CancellationToken& token) {
        // Cancelling from inside the session makes sure that the stop arrives while it runs. The
        // wait after it is an upper bound for the case where the token does not see the cancel.
        h.session.cancel();
        token.waitFor(std::chrono::seconds(30));
        if (token.isCancelled())
            ++stopped;
        return std::optional<std::string>();
    };
    (void)h.runner->run("subtask('one'); subtask('two');");
    // The answer refers to stopped, which is declared after h and so would be destroyed before it;
    // the runner has to go first.
    h.runner.reset();
    // The running session saw the stop; the waiting one never started.
    EXPECT_EQ(stopped.load(), 1);
    EXPECT_EQ(h.sessions.requests.size(), 1u);
}

// The limit of five matters here: with a single slot, 'fast' would wait for 'slow', which in turn
// waits for 'fast' to start.
TEST(SubtabSubtaskLauncherTest, ASubtaskOfAnEarlierRunThatEndsLateNeverCallsBackIntoIt) {
    // The first run gives up waiting for its subtask; the subtask ends during the second run.
    LauncherHarness h(5, SubtaskNesting::topLevel, std::chrono::milliseconds(50));
    std::promise<void> second;
    auto secondStarted = second.get_future().share();
    h.sessions.answer = [&](const std::string& request, const platform::CancellationToken&) {
        // The slow session is held until the fast one begins, which puts its end after the second
        // run has dropped the first run's resolvers.
        if (request == "slow")
            secondStarted.wait();
        else
            second.set_value();
        return std::optional<std::string>(request);
    };
    ASSERT_TRUE(h.runner->run("subtask('slow').then(v => console.log('late ' + v));"));
    ASSERT_TRUE(h.runner->run("subtask('fast').then(v => console.log(v));"));
    // "late slow" would appear here if the old resolver were still called.
    EXPECT_EQ(h.logged(), std::vector<std::string>{"fast"});
}

TEST(SubtabSubtaskLauncherTest, InsideASubtabSubtasksAreRefused) {
    LauncherHarness h(5, SubtaskNesting::subtab);
    // The refusal reaches the program as an ordinary rejection, so its own catch handles it and
    // the run succeeds.
    ASSERT_TRUE(h.runner->run("subtask('x').catch(e => console.log(e.message));"));
    EXPECT_EQ(h.logged(), std::vector<std::string>{"Subtasks cannot start subtasks."});
    // The launcher refuses before it creates a job, so no tab is asked for.
    EXPECT_EQ(h.sessions.opened, 0);
}

} // namespace
} // namespace kv::app
