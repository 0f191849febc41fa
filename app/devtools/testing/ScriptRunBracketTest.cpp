#include "app/devtools/testing/ScriptRunBracket.h"

#include "app/services/Logger.h"
#include "platform/core/MainActor.h"
#include "platform/settings/Settings.h"
#include "tests/support/TempDir.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv::app {
namespace {

// Runs work on a worker thread while this (main) thread serves the main loop, as the panel's
// tasks run.
template <class Work> void onWorker(Work work) {
    // The test thread must count as the main thread before the worker starts, since the worker's
    // first hop needs it.
    platform::MainActor::adoptCurrentThread();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        // The flag is set before the wakeup: the loop below may be blocked in an iteration, and
        // once woken it must find `done` true or it would block again.
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    worker.join();
}

struct Tab {
    bool running = false;
    // Counts only the calls that switch the flag on, so a release does not change it and a refused
    // run leaves it at 0.
    int claims = 0;
    ScriptRunFlag flag() {
        // Both callbacks hold `this`, so the Tab must outlive the flag and stay in place.
        return {[this] { return running; },
                [this](bool on) {
                    running = on;
                    claims += on ? 1 : 0;
                }};
    }
};

TEST(ScriptRunBracketTest, APlannerRunSkipsBackendWritesWhileItRunsThenRestoresTheSwitch) {
    // The unset case differs from the other two: it ends as a stored false, which is why the last
    // check compares with `before.value_or(false)`.
    for (const std::optional<bool> before :
         {std::optional<bool>(), std::optional(false), std::optional(true)}) {
        SCOPED_TRACE(before ? (*before ? "true" : "false") : "unset");
        test::TempDir dir;
        platform::Settings settings(dir / "settings.json");
        if (before)
            settings.set(skipFirebaseWriteForLLMKey, *before);
        Tab tab;
        std::optional<bool> during;
        bool runningDuring = false;
        ScriptRunStart start{};
        onWorker([&] {
            start = bracketScriptRun("Run S1", tab.flag(), settings, SkipBackendWrites::duringRun, [&] {
                during = settings.boolean(skipFirebaseWriteForLLMKey);
                // The callback runs on the worker, so it reads the plain bool through a
                // main-thread hop, the same thread that writes it.
                runningDuring = platform::MainActor::run([&] { return tab.running; });
            });
        });
        EXPECT_EQ(start, ScriptRunStart::ran);
        EXPECT_EQ(during, std::optional(true));
        EXPECT_TRUE(runningDuring);
        EXPECT_FALSE(tab.running);
        EXPECT_EQ(settings.boolean(skipFirebaseWriteForLLMKey), std::optional(before.value_or(false)));
    }
}

TEST(ScriptRunBracketTest, ASecondRunOnABusyTabIsRefusedAndTouchesNothing) {
    test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    settings.set(skipFirebaseWriteForLLMKey, false);
    Tab tab;
    tab.running = true; // a first run is still going
    bool ran = false;
    ScopedLoggerCapture log;
    ScriptRunStart start{};
    onWorker([&] {
        start = bracketScriptRun("Run S1", tab.flag(), settings, SkipBackendWrites::duringRun,
                                 [&] { ran = true; });
    });
    EXPECT_EQ(start, ScriptRunStart::refused);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(tab.running); // the first run's flag stays
    // `running` alone could not show this, as it was already true; a count of 0 proves that the
    // flag was not set a second time.
    EXPECT_EQ(tab.claims, 0);
    EXPECT_EQ(settings.boolean(skipFirebaseWriteForLLMKey), std::optional(false));
    EXPECT_TRUE(log.contains("Run S1 is not started"));
}

TEST(ScriptRunBracketTest, OtherRunsLeaveTheSwitchAlone) {
    test::TempDir dir;
    platform::Settings settings(dir / "settings.json");
    Tab tab;
    std::optional<bool> during;
    onWorker([&] {
        bracketScriptRun("Run Sys2", tab.flag(), settings, SkipBackendWrites::untouched,
                         [&] { during = settings.boolean(skipFirebaseWriteForLLMKey); });
    });
    // Nothing was stored beforehand, so an empty value during and after the run shows that the
    // bracket wrote neither true nor a restored false.
    EXPECT_EQ(during, std::nullopt);
    EXPECT_EQ(settings.boolean(skipFirebaseWriteForLLMKey), std::nullopt);
    EXPECT_EQ(tab.claims, 1);
    EXPECT_FALSE(tab.running);
}

} // namespace
} // namespace kv::app
