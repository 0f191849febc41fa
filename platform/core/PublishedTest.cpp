/*
 * Checks the announcements a set makes and the two pacers that listen to them. Observers run
 * inside set(), so the first test needs no main loop. The pacer tests write their changes first
 * and iterate the default main context afterwards, so no timeout can fire in the middle of a
 * burst.
 */
#include "platform/core/Published.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::platform {
namespace {

struct Heard {
    std::vector<std::string> events;
};

// The observers capture both arguments by reference, so heard must live as long as value can
// announce. Each entry puts the announced value beside get(), which shows whether it was stored
// yet.
void listen(Published<int>& value, Heard& heard) {
    value.willChange().connect([&](const int& next) {
        heard.events.push_back("will " + std::to_string(next) + " (was " + std::to_string(value.get()) + ")");
    });
    value.changed().connect([&](const int& now) {
        heard.events.push_back("did " + std::to_string(now) + " (is " + std::to_string(value.get()) + ")");
    });
}

TEST(Published, ObserversHearTheNewValueBeforeAndAfterItIsStored) {
    struct Case {
        const char* name;
        Announce announce;
        std::vector<int> writes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a change is heard before and after it is stored",
         Announce::onChange,
         {2},
         {"will 2 (was 0)", "did 2 (is 2)"}},
        {"an equal value is not announced",
         Announce::onChange,
         {0, 3, 3},
         {"will 3 (was 0)", "did 3 (is 3)"}},
        {"always announces equal values too",
         Announce::always,
         {0, 0},
         {"will 0 (was 0)", "did 0 (is 0)", "will 0 (was 0)", "did 0 (is 0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Published<int> value(0, c.announce);
        Heard heard;
        listen(value, heard);
        for (int write : c.writes)
            value.set(write);
        EXPECT_EQ(heard.events, c.expected);
    }
}

// Runs the default main context until done() holds; the timeouts under test are short.
template <class F> void runUntil(F done) {
    // TRUE lets an iteration sleep until a source is ready, so a condition that no source ever
    // fulfils blocks here for good.
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

TEST(Published, DebouncedHearsOneBurstOnceWithItsLastValue) {
    Published<int> value;
    std::vector<int> calls;
    Debounced<int> debounced(value, std::chrono::milliseconds(5), [&](const int& v) { calls.push_back(v); });
    // Each set restarts the 5 ms timeout, so a single one is left to fire, and it reads the value
    // then stored, 5.
    for (int i = 1; i <= 5; ++i)
        value.set(i);
    runUntil([&] { return !calls.empty(); });
    EXPECT_EQ(calls, std::vector<int>{5});
}

TEST(Published, ThrottledHearsTheFirstChangeAtOnceAndTheLatestAtTheEndOfTheInterval) {
    Published<int> value;
    std::vector<int> calls;
    Throttled<int> throttled(value, std::chrono::milliseconds(5), [&](const int& v) { calls.push_back(v); });
    // The set of 1 calls at once and opens the interval; 2 to 5 find the timeout pending and only
    // mark a trailing call, which later reads 5.
    for (int i = 1; i <= 5; ++i)
        value.set(i);
    EXPECT_EQ(calls, std::vector<int>{1});
    runUntil([&] { return calls.size() == 2; });
    EXPECT_EQ(calls, (std::vector<int>{1, 5}));
}

// A pacer that goes away with a call pending never calls (its timeout would use a freed object).
TEST(Published, APacerDestroyedWithACallPendingNeverCalls) {
    Published<int> value;
    int calls = 0;
    {
        Debounced<int> debounced(value, std::chrono::milliseconds(1), [&](const int&) { ++calls; });
        value.set(1);
    }
    bool fired = false;
    // Firing well after the 1 ms timeout would have, this one gives a leftover call the time to
    // show itself.
    g_timeout_add(
        20,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
    runUntil([&] { return fired; });
    EXPECT_EQ(calls, 0);
    // The destructor also disconnects from value, so a later change must not reach the destroyed
    // pacer.
    value.set(2);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kv::platform
