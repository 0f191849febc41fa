#pragma once
// One-shot timers on the main loop, behind an interface so that delays (the tooltip's 0.5 s) run
// instantly in unit tests: GLibTimers in the program, fake/ManualTimers in tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace kv::app {

class TimerSource {
public:
    using TimerId = std::uint64_t; // 0 is never a timer
    virtual ~TimerSource() = default;
    // Runs fn once after delay, on the main loop.
    virtual TimerId start(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    // Cancels a timer that has not fired; nothing for one that has, or for 0.
    virtual void cancel(TimerId id) = 0;
};

// g_timeout_add on the default main context; cancels what is still pending when it goes.
class GLibTimers final : public TimerSource {
public:
    GLibTimers() = default;
    ~GLibTimers() override;
    GLibTimers(const GLibTimers&) = delete;
    GLibTimers& operator=(const GLibTimers&) = delete;

    TimerId start(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;

    struct Pending;

private:
    static int fire(void* data);

    TimerId next_ = 0;
    std::map<TimerId, unsigned> sources_; // pending timers and their GLib sources
};

// The main loop's timers for views that are not handed others (one per process, main thread only).
TimerSource& kitTimers();

} // namespace kv::app
