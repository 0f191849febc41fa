#pragma once
// Injectable time: production code asks a Clock for the time and for sleeps, so that retries,
// waits and time-outs run instantly under a fake clock in unit tests.

#include "platform/core/Cancellation.h"

#include <chrono>

namespace kv::platform {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Wall-clock time, for dates shown to people.
    virtual std::chrono::system_clock::time_point wallNow() const = 0;
    // Sleeps for d; returns false early when the token is cancelled.
    virtual bool sleepFor(Duration d, const CancellationToken& token = {}) = 0;

    template <class Rep, class Period>
    bool sleep(std::chrono::duration<Rep, Period> d, const CancellationToken& t = {}) {
        return sleepFor(std::chrono::duration_cast<Duration>(d), t);
    }
    double secondsSince(TimePoint start) const {
        return std::chrono::duration<double>(now() - start).count();
    }
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wallNow() const override {
        return std::chrono::system_clock::now();
    }
    bool sleepFor(Duration d, const CancellationToken& token) override;
};

// The process-wide real clock.
Clock& systemClock();

} // namespace kv::platform
