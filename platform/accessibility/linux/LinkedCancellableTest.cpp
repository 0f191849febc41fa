#include "platform/accessibility/linux/LinkedCancellable.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace kv::platform {
namespace {

// The cancellable follows its token whichever way the token comes to be cancelled, and only then.
TEST(LinkedCancellable, FollowsItsToken) {
    enum class Cancel { none, beforeLinking, afterLinking, parentAfterLinking, otherSource };
    struct Case {
        const char* name;
        Cancel cancel;
        bool cancelled;
    };
    const Case cases[] = {
        {"never cancelled", Cancel::none, false},
        {"born cancelled", Cancel::beforeLinking, true},
        {"cancelled later", Cancel::afterLinking, true},
        {"parent cancelled", Cancel::parentAfterLinking, true},
        {"another source cancelled", Cancel::otherSource, false},
    };
    for (const auto& c : cases) {
        CancellationSource parent;
        CancellationSource source(parent.token());
        CancellationSource other;
        if (c.cancel == Cancel::beforeLinking)
            source.cancel();
        LinkedCancellable cancellable(source.token());
        if (c.cancel == Cancel::afterLinking)
            source.cancel();
        if (c.cancel == Cancel::parentAfterLinking)
            parent.cancel();
        if (c.cancel == Cancel::otherSource)
            other.cancel();
        EXPECT_EQ(cancellable.isCancelled(), c.cancelled) << c.name;
        EXPECT_EQ(bool(g_cancellable_is_cancelled(cancellable.get())), c.cancelled) << c.name;
    }
}

TEST(LinkedCancellable, TheDefaultTokenGivesAnUncancelledCancellable) {
    LinkedCancellable cancellable{CancellationToken()};
    ASSERT_NE(cancellable.get(), nullptr);
    EXPECT_FALSE(cancellable.isCancelled());
}

// Once the link is gone, cancelling the token touches nothing (the sanitizer build catches a cancel of
// a freed GCancellable), and a cancellable that outlives its link through a reference stays as it was.
TEST(LinkedCancellable, AGoneLinkIsNotCancelled) {
    CancellationSource source;
    GObjectPtr<GCancellable> kept;
    {
        LinkedCancellable cancellable(source.token());
        kept = retainGObject(cancellable.get());
    }
    source.cancel();
    EXPECT_FALSE(g_cancellable_is_cancelled(kept.get()));
}

// A thread blocked on its main context wakes when another thread cancels the token; the watch says so.
TEST(LinkedCancellable, AWatchWakesABlockedContext) {
    CancellationSource source;
    LinkedCancellable cancellable(source.token());
    GMainContext* context = g_main_context_new();
    bool fired = false;
    bool gaveUp = false;
    std::thread waiter([&] {
        g_main_context_push_thread_default(context);
        {
            CancellableWatch watch(cancellable.get(), context);
            // Only so that a broken wake fails the test instead of hanging it.
            GSource* fallback = g_timeout_source_new_seconds(120);
            g_source_set_callback(
                fallback,
                [](gpointer flag) {
                    *static_cast<bool*>(flag) = true;
                    return G_SOURCE_REMOVE;
                },
                &gaveUp, nullptr);
            g_source_attach(fallback, context);
            while (!watch.fired() && !gaveUp)
                g_main_context_iteration(context, TRUE);
            fired = watch.fired();
            g_source_destroy(fallback);
            g_source_unref(fallback);
        }
        g_main_context_pop_thread_default(context);
    });
    source.cancel();
    waiter.join();
    g_main_context_unref(context);
    EXPECT_TRUE(fired);
    EXPECT_FALSE(gaveUp);
}

} // namespace
} // namespace kv::platform
