#pragma once
// A main thread for tests that the test drives itself: posted work waits until runPosted, and timers
// fire when the test advances the scheduler's time. The test's thread plays the main thread.

#include "app/conversation/PublishScheduler.h"

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kv::app::testing {

class ManualScheduler final : public PublishScheduler {
public:
    void post(std::function<void()> fn) override;
    void repeat(std::chrono::milliseconds interval, std::function<bool()> tick) override;

    // Runs posted work, including work posted meanwhile, until none waits; returns how many ran.
    int runPosted();
    // Moves time on and fires the timers that come due, in time order (running posted work between).
    void advance(std::chrono::milliseconds by);
    // Advances in steps of `step` until no timer is left (at most `limit`).
    void runUntilQuiet(std::chrono::milliseconds step,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

    int postedCount() const;
    int timersStarted() const;
    int activeTimers() const;
    int mostActiveTimers() const;
    std::chrono::milliseconds now() const;

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        std::function<bool()> tick;
    };

    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::vector<Timer> timers_;
    std::chrono::milliseconds now_{0};
    int postedCount_ = 0;
    int timersStarted_ = 0;
    int mostActiveTimers_ = 0;
};

} // namespace kv::app::testing
