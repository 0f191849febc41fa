/*
 * Checks that runs go on side by side, that stops and parent cancels reach the right runs, and
 * that destroying a launcher ends its runs. Latches and atomics fix the order of events between
 * threads, so the results don't hang on timing.
 */
#include "app/services/BackgroundActorImplementation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;
using platform::CancellationToken;

// Each run waits for the other to arrive: on one shared thread the first would wait for ever.
TEST(BackgroundActorImplementation, TwoRunsThatWaitForEachOtherBothFinish) {
    BackgroundActorImplementation launcher;
    std::latch bothStarted(2);
    std::atomic<int> finished{0};
    auto run = [&](const CancellationToken&) {
        bothStarted.arrive_and_wait();
        ++finished;
    };
    RunHandle first = launcher.start(run);
    RunHandle second = launcher.start(run);
    ASSERT_TRUE(first.waitFor(20s) && second.waitFor(20s)) << "the runs waited on each other";
    EXPECT_EQ(finished.load(), 2);
    EXPECT_TRUE(first.isFinished());
}

// A stop reaches only its own run; a cancelled parent reaches the run started under it.
TEST(BackgroundActorImplementation, AStopReachesItsOwnRunOnly) {
    BackgroundActorImplementation launcher;
    platform::CancellationSource tab;
    auto waitForStop = [](const CancellationToken& token) {
        // Ends only by cancellation, so a finished run proves that its token was cancelled.
        while (!token.isCancelled())
            token.waitFor(1s);
    };
    std::atomic<bool> otherSawStop{false};
    std::latch otherRunning(1);
    std::atomic<bool> releaseOther{false};
    RunHandle stopped = launcher.start(waitForStop);
    RunHandle other = launcher.start([&](const CancellationToken& token) {
        otherRunning.count_down();
        // Spins without looking at the token, so this run can't end before the test releases it
        // and the isFinished check below has one possible answer.
        while (!releaseOther)
            std::this_thread::yield();
        // Read after the release, by which time the stopped run has already ended.
        otherSawStop = token.isCancelled();
    });
    RunHandle child = launcher.start(waitForStop, tab.token());

    // Makes sure the other run is under way before the stop is sent.
    otherRunning.wait();
    stopped.requestStop();
    ASSERT_TRUE(stopped.waitFor(20s));
    EXPECT_FALSE(other.isFinished());
    releaseOther = true;
    ASSERT_TRUE(other.waitFor(20s));
    EXPECT_FALSE(otherSawStop);

    tab.cancel();
    ASSERT_TRUE(child.waitFor(20s));
}

// At program end the launcher cancels the runs still going and joins their threads.
TEST(BackgroundActorImplementation, GoingAwayCancelsAndJoinsEveryRun) {
    // Declared outside the launcher's block because the runs still write to it while the launcher
    // is being destroyed.
    std::atomic<int> ended{0};
    std::vector<RunHandle> handles;
    {
        BackgroundActorImplementation launcher;
        for (int i = 0; i < 8; ++i)
            handles.push_back(launcher.start([&](const CancellationToken& token) {
                while (!token.isCancelled())
                    token.waitFor(1s);
                ++ended;
            }));
    }
    // No handle was waited on, so a full count of 8 shows that the launcher's destructor joined
    // the runs.
    EXPECT_EQ(ended.load(), 8);
    for (auto& h : handles)
        EXPECT_TRUE(h.isFinished());
}

TEST(BackgroundActorImplementation, SharedIsOneInstanceForEveryThread) {
    std::vector<BackgroundActorImplementation*> seen(16);
    {
        // The jthreads join at the end of this block, so the pointers are all written before they
        // are compared. Each thread writes its own element and needs no lock.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] { seen[i] = &BackgroundActorImplementation::shared(); });
    }
    // The set drops duplicates: 16 equal addresses leave one element.
    EXPECT_EQ(std::set(seen.begin(), seen.end()).size(), 1u);
}

} // namespace
} // namespace kv::app
