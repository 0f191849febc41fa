/*
 * Checks hopping work to the main thread and cutting a sleep short by cancellation. The first test
 * plays the main thread itself: it runs the GLib loop while a worker waits for its result. The
 * abort is checked in a death-test child process.
 */
#include "platform/core/MainActor.h"
#include "platform/core/Clock.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace kv::platform {
namespace {

TEST(MainActor, RunHopsToTheMainThreadAndReturnsTheResult) {
    MainActor::adoptCurrentThread();
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::thread::id mainId = std::this_thread::get_id(), ranOn;
    int result = 0;
    std::thread worker([&] {
        result = MainActor::run([&] {
            ranOn = std::this_thread::get_id();
            return 42;
        });
        // Posted only after run has returned, so result is set before the loop ends.
        MainActor::post([loop] { g_main_loop_quit(loop); });
    });
    g_main_loop_run(loop);
    worker.join();
    g_main_loop_unref(loop);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ranOn, mainId);
}

TEST(MainActorDeathTest, RunOnTheMainThreadAborts) {
    // Re-executes the test binary for the child instead of only forking, which suits a process
    // that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MainActor::adoptCurrentThread();
            MainActor::run([] { return 0; });
        },
        "main thread");
}

TEST(Cancellation, SleepEndsEarlyWhenCancelled) {
    CancellationSource source;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.cancel();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(systemClock().sleep(std::chrono::seconds(10), source.token()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    canceller.join();
    // The token is already cancelled, so even a 1 ms sleep reports false.
    EXPECT_FALSE(systemClock().sleep(std::chrono::milliseconds(1), source.token()));
}

} // namespace
} // namespace kv::platform
