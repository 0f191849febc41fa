#pragma once
// The 3-second resets of a view ("Copied" back to "Copy", the checkmark back to the copy symbol):
// timers on the view's timer source that are cancelled when the view goes, so no reset ever runs
// for a widget that no longer exists.

#include "app/ui/TimerSource.h"

#include <chrono>
#include <functional>
#include <set>

namespace kv::app {

class TimedResets {
public:
    explicit TimedResets(TimerSource& timers) : timers_(timers) {}
    ~TimedResets();
    TimedResets(const TimedResets&) = delete;
    TimedResets& operator=(const TimedResets&) = delete;

    // Runs reset once after delay, unless this object is gone by then.
    void after(std::chrono::milliseconds delay, std::function<void()> reset);
    std::size_t pending() const { return pending_.size(); }

private:
    TimerSource& timers_;
    std::set<TimerSource::TimerId> pending_;
};

} // namespace kv::app
