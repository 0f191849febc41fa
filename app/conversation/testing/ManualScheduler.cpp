/*
 * Keeps posted functions in a queue and timers in a list, and runs both only on the thread that
 * calls runPosted, advance or runUntilQuiet. The mutex covers the queue, timers, clock and
 * counters but is released around callbacks, so these may post work or start timers themselves.
 */
#include "app/conversation/testing/ManualScheduler.h"

#include <algorithm>

namespace kv::app::testing {

void ManualScheduler::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
    ++postedCount_;
}

void ManualScheduler::repeat(std::chrono::milliseconds interval, std::function<bool()> tick) {
    std::lock_guard lock(mutex_);
    // The first tick comes one full interval from now, not at once.
    timers_.push_back(Timer{now_ + interval, interval, std::move(tick)});
    ++timersStarted_;
    mostActiveTimers_ = std::max(mostActiveTimers_, int(timers_.size()));
}

int ManualScheduler::runPosted() {
    int ran = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty())
                return ran;
            // Taken off the queue before the call, so work that fn posts lands behind what already
            // waits.
            fn = std::move(posted_.front());
            posted_.pop_front();
        }
        fn();
        ++ran;
    }
}

void ManualScheduler::advance(std::chrono::milliseconds by) {
    std::chrono::milliseconds target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + by;
    }
    for (;;) {
        runPosted();
        Timer timer;
        {
            std::lock_guard lock(mutex_);
            // For equal due times min_element picks the earliest in the list, and a rearmed timer
            // goes to the back.
            auto next = std::min_element(timers_.begin(), timers_.end(),
                                         [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (next == timers_.end() || next->due > target) {
                now_ = target;
                break;
            }
            // The timer leaves the list while it ticks, so activeTimers doesn't count it then; it
            // returns only if tick gives true. With a 16 ms interval, advance(40ms) from 0 ticks
            // at 16 and 32, then stops at 40 with the next due at 48.
            timer = std::move(*next);
            timers_.erase(next);
            now_ = timer.due;
        }
        if (timer.tick()) {
            std::lock_guard lock(mutex_);
            timer.due = now_ + timer.interval;
            timers_.push_back(std::move(timer));
        }
    }
    runPosted();
}

void ManualScheduler::runUntilQuiet(std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    // Posted work is run by the condition itself when no timer is left. The limit is checked
    // before a step, so the last may pass it: step 4 and limit 10 advance by up to 12.
    for (auto spent = std::chrono::milliseconds(0); spent < limit && (activeTimers() > 0 || runPosted() > 0);
         spent += step)
        advance(step);
}

int ManualScheduler::postedCount() const {
    std::lock_guard lock(mutex_);
    return postedCount_;
}

int ManualScheduler::timersStarted() const {
    std::lock_guard lock(mutex_);
    return timersStarted_;
}

int ManualScheduler::activeTimers() const {
    std::lock_guard lock(mutex_);
    return int(timers_.size());
}

int ManualScheduler::mostActiveTimers() const {
    std::lock_guard lock(mutex_);
    return mostActiveTimers_;
}

std::chrono::milliseconds ManualScheduler::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

} // namespace kv::app::testing
