// A rating change reaches the store, and the thread that posted it (the main thread, in the program)
// goes on turning its main loop while the store is held.

#include "app/agents/saved_actions/RatingPost.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace kv::app {
namespace {

TEST(RatingPost, TheMainLoopTurnsWhileTheStoreIsHeld) {
    platform::BackgroundTasks tasks({.name = "kv-test-rating"});
    // The store is held until the main loop has turned once after the post; a post that waited for
    // the store would keep the loop from turning, and the store would give up holding and say so.
    std::promise<void> turned;
    const auto turnedOnce = turned.get_future().share();
    std::mutex mutex;
    std::vector<nlohmann::ordered_json> stored;
    bool releasedByTheLoop = false;
    auto post = backgroundRatingPoster(
        [&](const nlohmann::ordered_json& body) {
            const bool released = turnedOnce.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
            std::lock_guard lock(mutex);
            releasedByTheLoop = released;
            stored.push_back(body);
        },
        tasks);

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const nlohmann::ordered_json body = {{"id", "a"}, {"title", "Order milk"}, {"new_rating", -1}};
    post(body);
    bool idle = false;
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        &idle, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    while (!idle)
        g_main_context_iteration(context, TRUE);
    turned.set_value();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    ASSERT_EQ(tasks.drainForTests(), platform::BackgroundTasks::Wait::idle);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(releasedByTheLoop);
    EXPECT_EQ(stored, std::vector{body});
}

} // namespace
} // namespace kv::app
