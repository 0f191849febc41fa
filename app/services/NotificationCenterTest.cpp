/*
 * Checks direct delivery on the main thread, removal during a delivery, hand-over from a worker,
 * and a queued post whose centre has gone. Each test first adopts its own thread as the main one,
 * because post asks MainActor whether to call at once or to queue; the worker tests then run the
 * GLib default context by hand.
 */
#include "app/services/NotificationCenter.h"

#include "platform/core/MainActor.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kv::app {
namespace {

using platform::MainActor;

TEST(NotificationCenter, APostOnTheMainThreadReachesObserversOfThatNameBeforeItReturns) {
    MainActor::adoptCurrentThread();
    NotificationCenter center;
    std::vector<std::string> heard;
    auto first = center.addObserver("changed", [&](const Notification& n) {
        heard.push_back("first " + std::any_cast<std::string>(n.object));
    });
    auto other = center.addObserver("other", [&](const Notification&) { heard.push_back("other"); });
    auto second = center.addObserver("changed", [&](const Notification&) { heard.push_back("second"); });
    // std::any_cast needs the exact type, so the text is wrapped: a bare literal would be stored
    // as const char* and the observer's cast would throw.
    center.post("changed", std::string("x"));
    EXPECT_EQ(heard, (std::vector<std::string>{"first x", "second"}));

    heard.clear();
    first.reset();
    center.post("changed", std::string("y"));
    EXPECT_EQ(heard, std::vector<std::string>{"second"});
}

// An observer removed by another observer of the same post is not called after its removal.
TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled) {
    MainActor::adoptCurrentThread();
    NotificationCenter center;
    int laterCalls = 0;
    // Declared ahead of remover, whose lambda captures it; it is registered second, so remover is
    // called first.
    NotificationCenter::Observation later;
    auto remover = center.addObserver("n", [&](const Notification&) { later.reset(); });
    later = center.addObserver("n", [&](const Notification&) { ++laterCalls; });
    center.post("n");
    EXPECT_EQ(laterCalls, 0);
}

TEST(NotificationCenter, APostFromAWorkerIsHeardOnTheMainThread) {
    MainActor::adoptCurrentThread();
    NotificationCenter center;
    std::thread::id heardOn;
    int value = 0;
    auto observation = center.addObserver("fromWorker", [&](const Notification& n) {
        heardOn = std::this_thread::get_id();
        value = std::any_cast<int>(n.object);
    });
    std::thread worker([&] { center.post("fromWorker", 7); });
    worker.join();
    EXPECT_EQ(value, 0); // not yet: it waits for the main context
    // TRUE blocks until a source is ready; the observer storing 7 ends the loop.
    while (value == 0)
        g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(heardOn, std::this_thread::get_id());
    EXPECT_EQ(value, 7);
}

// A post still queued for the main context when its centre goes is dropped, not delivered to a
// freed centre.
TEST(NotificationCenter, AQueuedPostOutlivingItsCentreIsDropped) {
    MainActor::adoptCurrentThread();
    int calls = 0;
    {
        // Leaving this scope destroys the centre after the worker has queued its post but before
        // the main context runs.
        NotificationCenter center;
        auto observation = center.addObserver("late", [&](const Notification&) { ++calls; });
        std::thread worker([&] { center.post("late"); });
        worker.join();
    }
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace kv::app
