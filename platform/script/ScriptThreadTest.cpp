/*
 * Exercises ScriptThread with real contexts: which thread jobs run on, how a job pumps the mailbox
 * while it waits, what ends a pump, and how the watchdog treats a script loop and a blocking
 * native. Results come back through run as plain values, so the assertions on them can be made on
 * the test's own thread.
 */
#include "platform/script/ScriptThread.h"

#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptFunction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kv::platform {
namespace {

using namespace std::chrono_literals;

TEST(ScriptThreadTest, JobsRunOnTheThreadThatOwnsTheContext) {
    ScriptThread thread({.prepare = [](ScriptContext& context) { (void)context.evaluate("var base = 40"); }});
    EXPECT_FALSE(thread.isScriptThread());
    auto value = thread.run([](ScriptContext& context) {
        auto result = context.evaluate("base + 2");
        return result ? result->toValue() : ScriptValue("failed");
    });
    // The int constructor stores 42.0, the same kind of value as a script number, so the two
    // compare equal.
    EXPECT_EQ(value, ScriptValue(42));
    // Nested: a job that runs another job on its own thread runs it at once.
    EXPECT_TRUE(thread.run(
        [&](ScriptContext&) { return thread.run([&](ScriptContext&) { return thread.isScriptThread(); }); }));
}

TEST(ScriptThreadTest, AWaitingJobRunsWhatOtherThreadsPostMeanwhile) {
    ScriptThread thread({});
    std::atomic<bool> settled{false};
    // Declared after thread and settled, so it is destroyed, and joined, before the objects its
    // function uses.
    std::jthread worker;
    auto value = thread.run([&](ScriptContext& context) {
        (void)context.evaluate("var box = []");
        worker = std::jthread([&] {
            thread.post([&](ScriptContext& context) {
                (void)context.evaluate("box.push('from a worker')");
                settled = true;
            });
        });
        // This job occupies the script thread, so the worker's job can run only inside this pump.
        // Without the pump, the push would wait until this job had returned, and the join below
        // would give an empty text.
        EXPECT_TRUE(thread.pumpUntil([&] { return settled.load(); }, {}));
        auto result = context.evaluate("box.join()");
        return result ? result->toValue() : ScriptValue();
    });
    EXPECT_EQ(value, ScriptValue("from a worker"));
}

TEST(ScriptThreadTest, PumpingEndsOnCancellationOrDeadline) {
    ScriptThread thread({});
    CancellationSource source;
    // Cancelled before the pump starts, so the pump must notice the state of the token and not
    // just the moment it changes.
    source.cancel();
    EXPECT_FALSE(
        thread.run([&](ScriptContext&) { return thread.pumpUntil([] { return false; }, source.token()); }));
    EXPECT_FALSE(thread.run([&](ScriptContext&) {
        // done never holds here, so only the deadline can end the pump, and the result must be
        // false.
        return thread.pumpUntil([] { return false; }, {}, std::chrono::steady_clock::now() + 10ms);
    }));
}

// The watchdog ends a loop that never returns; the context serves the next job. A native that
// blocks longer than the limit is not cut off (its waits see the engine's interrupt signals).
TEST(ScriptThreadTest, TheWatchdogEndsARunawayLoopButNotABlockingNative) {
    ScriptThread thread({.prepare = [](ScriptContext& context) {
        installNativeFunction(context, "block", [](const ScriptCall&) -> NativeResult {
            // Sleeps past the limit on purpose: with a watchdog of 2000 ms this blocks for 2500
            // ms, and the call must still return its value.
            std::this_thread::sleep_for(scriptWatchdog() + 500ms);
            return ScriptValue("slept");
        });
    }});
    auto loop =
        thread.run([](ScriptContext& context) { return context.evaluate("while (true) {}").has_value(); });
    EXPECT_FALSE(loop);
    // Uses the context whose loop was just ended, which shows that it still serves jobs. Should
    // the call fail, the error message becomes the value and appears in the failed comparison.
    auto after = thread.run([](ScriptContext& context) {
        auto result = context.evaluate("block()");
        return result ? result->toValue() : ScriptValue(result.error().message);
    });
    EXPECT_EQ(after, ScriptValue("slept"));
}

} // namespace
} // namespace kv::platform
