#pragma once
// Timers that fire only when a test moves time forward, in the order of their due times (then of
// their starts).

#include "app/ui/TimerSource.h"

#include <map>
#include <utility>

namespace kv::app {

class ManualTimers final : public TimerSource {
public:
    TimerId start(std::chrono::milliseconds delay, std::function<void()> fn) override {
        pending_[{now_ + delay, ++next_}] = std::move(fn);
        return next_;
    }
    void cancel(TimerId id) override {
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->first.second == id) {
                pending_.erase(it);
                return;
            }
    }
    // Moves time forward by step, firing every timer that falls due (timers they start included).
    void advance(std::chrono::milliseconds step) {
        const auto until = now_ + step;
        while (!pending_.empty() && pending_.begin()->first.first <= until) {
            auto node = pending_.extract(pending_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = until;
    }
    std::chrono::milliseconds now() const { return now_; }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    std::chrono::milliseconds now_{0};
    TimerId next_ = 0;
    std::map<std::pair<std::chrono::milliseconds, TimerId>, std::function<void()>> pending_;
};

} // namespace kv::app
