/*
 * Keeps the ids of timers yet to fire, so that destruction cancels exactly those.
 */
#include "app/conversation/views/TimedResets.h"

#include <memory>

namespace kv::app {

TimedResets::~TimedResets() {
    for (auto id : pending_)
        timers_.cancel(id);
}

void TimedResets::after(std::chrono::milliseconds delay, std::function<void()> reset) {
    // Shared because the callback needs the id, which start returns only afterwards.
    auto id = std::make_shared<TimerSource::TimerId>(0);
    *id = timers_.start(delay, [this, id, reset = std::move(reset)] {
        pending_.erase(*id);
        reset();
    });
    pending_.insert(*id);
}

} // namespace kv::app
