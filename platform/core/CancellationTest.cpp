#include "platform/core/Cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {
namespace {

// A three-level tree: root > child > grandchild, and a sibling of child.
struct Tree {
    CancellationSource root;
    CancellationSource child{root.token()};
    CancellationSource grandchild{child.token()};
    CancellationSource sibling{root.token()};

    CancellationSource& node(const std::string& name) {
        if (name == "root")
            return root;
        if (name == "child")
            return child;
        if (name == "grandchild")
            return grandchild;
        return sibling;
    }
};

TEST(Cancellation, CancellingANodeReachesItsSubtreeOnly) {
    struct Case {
        const char* cancelled;
        bool root, child, grandchild, sibling;
    };
    const Case cases[] = {
        {"root", true, true, true, true},
        {"child", false, true, true, false},
        {"grandchild", false, false, true, false},
        {"sibling", false, false, false, true},
    };
    for (const Case& c : cases) {
        Tree tree;
        tree.node(c.cancelled).cancel();
        EXPECT_EQ(tree.root.isCancelled(), c.root) << c.cancelled;
        EXPECT_EQ(tree.child.token().isCancelled(), c.child) << c.cancelled;
        EXPECT_EQ(tree.grandchild.token().isCancelled(), c.grandchild) << c.cancelled;
        EXPECT_EQ(tree.sibling.token().isCancelled(), c.sibling) << c.cancelled;
    }
}

TEST(Cancellation, ALateChildOfACancelledParentIsBornCancelled) {
    CancellationSource parent;
    parent.cancel();
    CancellationSource child(parent.token());
    CancellationSource grandchild(child.token());
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
}

TEST(Cancellation, ALinkedSourceIsCancelledByEitherParent) {
    for (int which = 0; which < 2; ++which) {
        CancellationSource a, b;
        CancellationSource both(a.token());
        both.link(b.token());
        (which == 0 ? a : b).cancel();
        EXPECT_TRUE(both.isCancelled()) << which;
        EXPECT_FALSE((which == 0 ? b : a).isCancelled()) << which;
    }
}

TEST(Cancellation, TheDefaultTokenIsNeverCancelledAndHasNoParent) {
    CancellationToken none;
    CancellationSource child(none);
    EXPECT_FALSE(none.isCancelled());
    EXPECT_FALSE(none.canBeCancelled());
    EXPECT_FALSE(child.isCancelled());
    child.cancel();
    EXPECT_TRUE(child.isCancelled());
}

TEST(Cancellation, CallbacksRunOnceWhenCancelledAndNotAfterRemoval) {
    struct Case {
        const char* name;
        bool cancelBeforeRegistering;
        bool removeBeforeCancel;
        int expectedRuns;
    };
    const Case cases[] = {
        {"registered then cancelled", false, false, 1},
        {"registered on a cancelled token runs at once", true, false, 1},
        {"removed before the cancel", false, true, 0},
    };
    for (const Case& c : cases) {
        CancellationSource parent;
        CancellationSource source(parent.token());
        int runs = 0;
        if (c.cancelBeforeRegistering)
            parent.cancel();
        std::optional<CancellationCallback> callback;
        callback.emplace(source.token(), [&] { ++runs; });
        if (c.removeBeforeCancel)
            callback.reset();
        parent.cancel();
        source.cancel(); // a second cancel runs nothing again
        EXPECT_EQ(runs, c.expectedRuns) << c.name;
    }
}

TEST(Cancellation, ACallbackWakesAWaitOnAnotherThread) {
    CancellationSource source;
    std::thread canceller([&] { source.cancel(); });
    EXPECT_FALSE(source.token().waitFor(std::chrono::hours(1)));
    canceller.join();
}

// A stopped run ends and frees its source while the stopping thread is still inside cancel(): the
// cancel still does all its work (the callbacks after the one that ended the run, the sub-runs), and
// touches nothing freed (which only the sanitizer tier can see: the first case frees the source inside
// the cancel on every run, not by chance).
TEST(Cancellation, ARunMayFreeItsSourceAsSoonAsItSeesTheCancellation) {
    struct Run {
        CancellationSource source;
    };
    {
        auto run = std::make_unique<Run>();
        CancellationSource subRun(run->source.token());
        // Registered on the state itself: a callback object would keep the state alive and hide a cancel
        // that loses it with the source.
        auto* state = const_cast<CancellationState*>(run->source.token().state());
        std::vector<std::string> ran;
        state->addCallback([&] {
            ran.push_back("the run ends");
            run.reset();
        });
        state->addCallback([&] { ran.push_back("the next callback"); });
        Run* stoppable = run.get();
        stoppable->source.cancel();
        EXPECT_FALSE(run);
        EXPECT_EQ(ran, (std::vector<std::string>{"the run ends", "the next callback"}));
        EXPECT_TRUE(subRun.isCancelled()) << "the sub-run is stopped with it";
    }
    // On another thread, freed as soon as its wait ends: every run sees the cancellation.
    for (int round = 0; round < 200; ++round) {
        auto run = std::make_unique<Run>();
        Run* stoppable = run.get();
        std::atomic<bool> waiting = false;
        bool sawCancellation = false;
        std::thread runner([&waiting, &sawCancellation, run = std::move(run)]() mutable {
            {
                const CancellationToken token = run->source.token();
                waiting = true;
                while (token.waitFor(std::chrono::hours(1))) {
                }
                sawCancellation = token.isCancelled();
            }
            run.reset();
        });
        while (!waiting)
            std::this_thread::yield();
        stoppable->source.cancel();
        runner.join();
        ASSERT_TRUE(sawCancellation) << "round " << round;
    }
}

TEST(Cancellation, TheFlagReadsLikeAnAtomicAndStartsAFreshSourceWhenLowered) {
    CancellationFlag flag;
    CancellationToken firstRun = flag.token();
    EXPECT_FALSE(flag.load());
    flag = true;
    EXPECT_TRUE(flag.load());
    EXPECT_TRUE(firstRun.isCancelled());
    EXPECT_TRUE(flag.exchange(true));
    flag.store(false);
    EXPECT_FALSE(flag.load());
    EXPECT_TRUE(firstRun.isCancelled()) << "a run's token stays cancelled";
    EXPECT_FALSE(flag.token().isCancelled()) << "the next run starts clear";
    EXPECT_FALSE(flag.exchange(true));
    EXPECT_TRUE(flag.token().isCancelled());
}

} // namespace
} // namespace kv::platform
