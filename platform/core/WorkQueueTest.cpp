/*
 * Exercises the three queue kinds with real threads: job order, concurrency, cancellation,
 * destruction and abandonment. Jobs capture the test's locals by reference and record in them what
 * they saw; the test reads these back once waitIdle, the queue's destructor or
 * joinAbandonedThreads has seen the jobs end. Latches tell the test that a job is running before
 * it cancels or lets go of the queue. A broken promise can therefore show up as a hang instead of
 * a failed expectation.
 */
#include "platform/core/WorkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

TEST(WorkQueue, ASerialQueueRunsItsJobsInOrderOnOneThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        WorkQueue queue({.kind = WorkQueue::Kind::serial, .name = "test-serial"});
        for (int i = 0; i < 50; ++i)
            queue.post([&, i](const CancellationToken&) {
                order.push_back(i); // one thread: no lock needed
                threads.push_back(std::this_thread::get_id());
            });
        // The vectors have no lock, so the size may be read only once the worker has finished with
        // them. The ASSERT leaves the test on a short count, which keeps the indexing below in
        // range.
        queue.waitIdle();
        ASSERT_EQ(order.size(), 50u);
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    for (auto id : threads)
        EXPECT_EQ(id, threads.front());
}

TEST(WorkQueue, APooledQueueRunsJobsAtTheSameTime) {
    // Each job waits until all of them have started: only a pool of at least that many threads
    // lets them finish.
    constexpr int jobs = 3;
    std::latch allStarted(jobs);
    std::atomic<int> finished{0};
    // Declared after the latch and the counter so that it is destroyed first, while what its jobs
    // refer to still exists.
    WorkQueue queue({.kind = WorkQueue::Kind::pooled, .maxThreads = jobs, .name = "test-pool"});
    for (int i = 0; i < jobs; ++i)
        queue.post([&](const CancellationToken&) {
            allStarted.arrive_and_wait();
            finished.fetch_add(1);
        });
    queue.waitIdle();
    EXPECT_EQ(finished.load(), jobs);
}

TEST(WorkQueue, DestructionCancelsTheTokensAndJoinsAfterEveryQueuedJob) {
    struct Case {
        WorkQueue::Kind kind;
        std::size_t threads;
    };
    for (const Case c : {Case{WorkQueue::Kind::serial, 1}, Case{WorkQueue::Kind::pooled, 4}}) {
        std::atomic<int> ran{0}, sawCancelled{0};
        std::latch firstStarted(1);
        {
            WorkQueue queue({.kind = c.kind, .maxThreads = c.threads});
            queue.post([&](const CancellationToken& token) {
                firstStarted.count_down();
                // The hour is only an upper bound: without a cancellation the wait would run out
                // and the job would count 0 in sawCancelled.
                token.waitFor(std::chrono::hours(1)); // returns when the queue goes
                sawCancelled.fetch_add(token.isCancelled() ? 1 : 0);
                ran.fetch_add(1);
            });
            for (int i = 0; i < 10; ++i)
                queue.post([&](const CancellationToken&) { ran.fetch_add(1); });
            // Makes sure the first job has begun before the destructor cancels it. On the serial
            // queue the ten short jobs can then run only after that cancellation has ended the
            // wait.
            firstStarted.wait();
        }
        // One waiting job plus ten short ones make 11, so jobs still queued at destruction were
        // run, not dropped.
        EXPECT_EQ(ran.load(), 11) << int(c.kind);
        EXPECT_EQ(sawCancelled.load(), 1) << int(c.kind);
    }
}

TEST(WorkQueue, AJobTokenFollowsTheCallersTokenAndCancelAll) {
    // Two threads are needed: the first job holds one until caller.cancel(), which comes only
    // after both jobs have counted `started` down.
    WorkQueue queue({.kind = WorkQueue::Kind::pooled, .maxThreads = 2});
    CancellationSource caller;
    // Each flag starts at the opposite of the expected value, so a job that did not run fails the
    // check.
    std::atomic<bool> callerJobCancelled{false}, otherJobCancelled{true};
    std::latch started(2);
    queue.post(
        [&](const CancellationToken& token) {
            started.count_down();
            token.waitFor(std::chrono::hours(1));
            callerJobCancelled = token.isCancelled();
        },
        caller.token());
    queue.post([&](const CancellationToken& token) {
        started.count_down();
        otherJobCancelled = token.isCancelled();
    });
    started.wait();
    caller.cancel();
    queue.waitIdle();
    EXPECT_TRUE(callerJobCancelled.load());
    EXPECT_FALSE(otherJobCancelled.load()) << "cancelling one caller leaves the other jobs alone";

    std::atomic<bool> beforeCancelAll{false}, afterCancelAll{true};
    std::latch running(1);
    queue.post([&](const CancellationToken& token) {
        running.count_down();
        token.waitFor(std::chrono::hours(1));
        beforeCancelAll = token.isCancelled();
    });
    running.wait();
    queue.cancelAll();
    queue.post([&](const CancellationToken& token) { afterCancelAll = token.isCancelled(); });
    queue.waitIdle();
    EXPECT_TRUE(beforeCancelAll.load());
    EXPECT_FALSE(afterCancelAll.load()) << "a job posted after cancelAll starts clear";
}

TEST(WorkQueue, AParentTokenCancelsEveryJob) {
    CancellationSource run;
    // Cancelling `run` has to pass through subRun and the queue before it reaches the job's token,
    // so the test covers a chain and not just a direct parent.
    CancellationSource subRun(run.token());
    std::atomic<bool> cancelled{false};
    WorkQueue queue({.parent = subRun.token()});
    std::latch started(1);
    queue.post([&](const CancellationToken& token) {
        started.count_down();
        token.waitFor(std::chrono::hours(1));
        cancelled = token.isCancelled();
    });
    started.wait();
    run.cancel();
    queue.waitIdle();
    EXPECT_TRUE(cancelled.load());
}

TEST(WorkQueue, AQueueDestroyedFromItsOwnJobHandsItsThreadToTheKeeper) {
    for (auto kind : {WorkQueue::Kind::serial, WorkQueue::Kind::pooled}) {
        auto queue = std::make_shared<WorkQueue>(WorkQueue::Options{.kind = kind});
        std::latch destroyed(1);
        std::atomic<bool> wasWorker{false};
        // The job holds a share of the queue it runs on; `mutable` is what lets it reset that
        // captured pointer.
        queue->post([&, q = queue](const CancellationToken&) mutable {
            wasWorker = q->isWorkerThread();
            q->waitIdle(); // from its own job: does not wait for itself
            q.reset();     // the last owner: ~WorkQueue runs on the queue's own thread
            destroyed.count_down();
        });
        queue.reset();
        destroyed.wait();
        // Joining here also keeps `destroyed` and `wasWorker` alive until the job's thread has
        // finished with them.
        joinAbandonedThreads();
        EXPECT_TRUE(wasWorker.load());
        EXPECT_EQ(abandonedThreadCount(), 0u);
    }
}

TEST(WorkQueue, AbandonLetsTheCallerGoOnWhileAStuckJobEnds) {
    std::latch started(1), release(1);
    std::atomic<bool> sawCancelled{false};
    {
        WorkQueue queue({});
        queue.post([&](const CancellationToken& token) {
            started.count_down();
            release.wait(); // ignores its token until released
            sawCancelled = token.isCancelled();
        });
        started.wait();
        queue.abandon();
    } // does not wait for the stuck job
    // Reached only because the block above ended with the job still blocked; a destructor that
    // joined that thread would wait forever for this count.
    release.count_down();
    joinAbandonedThreads();
    EXPECT_TRUE(sawCancelled.load());
    EXPECT_EQ(abandonedThreadCount(), 0u);
}

// Every job of a dedicated queue runs at once on a thread of its own, however many wait.
TEST(WorkQueue, ADedicatedQueueStartsEveryJobAtOnceOnItsOwnThread) {
    constexpr int kJobs = 12;
    std::latch allRunning(kJobs);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // maxThreads is 1 on purpose: if the limit applied to a dedicated queue, the first job would
    // wait at the latch for eleven others that could not start.
    WorkQueue queue({.kind = WorkQueue::Kind::dedicated, .maxThreads = 1, .name = "test-dedicated"});
    for (int i = 0; i < kJobs; ++i)
        queue.post([&](const CancellationToken&) {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            allRunning.arrive_and_wait(); // only returns once every job runs at the same time
        });
    queue.waitIdle();
    // A thread id may be reused once its thread has ended, but none can end before all 12 have
    // inserted theirs and met at the latch, so the ids are distinct.
    EXPECT_EQ(threads.size(), std::size_t(kJobs));
    // Later jobs still run once the earlier threads are gone.
    std::atomic<bool> ran{false};
    queue.post([&](const CancellationToken&) { ran = true; });
    // `ran` is declared after the queue and goes before it, so the job must be over before the
    // test returns.
    queue.waitIdle();
    EXPECT_TRUE(ran);
}

TEST(WorkQueue, ADedicatedQueueCancelsAndJoinsItsRunningJobsWhenItGoes) {
    std::atomic<int> ended{0};
    {
        WorkQueue queue({.kind = WorkQueue::Kind::dedicated, .name = "test-dedicated"});
        for (int i = 0; i < 4; ++i)
            queue.post([&](const CancellationToken& token) {
                // waitFor also returns when its second is up, hence the loop. A job that starts
                // after the cancellation skips it and still counts itself.
                while (!token.isCancelled())
                    token.waitFor(std::chrono::seconds(1));
                ++ended;
            });
    }
    EXPECT_EQ(ended.load(), 4);
}

} // namespace
} // namespace kv::platform
