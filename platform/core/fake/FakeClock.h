#pragma once
// A clock for unit tests: sleeping advances time at once and is recorded.

#include "platform/core/Clock.h"

#include <functional>
#include <mutex>
#include <vector>

namespace kv::platform {

class FakeClock final : public Clock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::chrono::system_clock::time_point wallNow() const override {
        std::lock_guard lock(mutex_);
        return wallStart_ + (now_ - TimePoint{});
    }
    bool sleepFor(Duration d, const CancellationToken& token) override {
        if (token.isCancelled())
            return false;
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            sleeps_.push_back(d);
            now_ += d;
            hook = onSleep_;
        }
        if (hook)
            hook();
        return !token.isCancelled();
    }
    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        now_ += d;
    }
    std::vector<Duration> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    // Runs after every sleep: lets a test change the world while the code under test waits.
    void setOnSleep(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onSleep_ = std::move(hook);
    }

private:
    mutable std::mutex mutex_;
    TimePoint now_{};
    std::chrono::system_clock::time_point wallStart_{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
    std::vector<Duration> sleeps_;
    std::function<void()> onSleep_;
};

} // namespace kv::platform
