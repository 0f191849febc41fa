#pragma once
// Pacing an observer of a Published value with injected timers (TimerSource): GLib timers in the
// program, ManualTimers in unit tests.
//
// DebouncedOn calls fn with the latest value once `quiet` has passed without a further change.
// ThrottledOn calls fn at once for a change after a quiet interval and once more, with the latest
// value, at the end of an interval in which further changes came.

#include "app/ui/TimerSource.h"
#include "platform/core/Published.h"

#include <chrono>
#include <functional>

namespace kv::app {

template <class T> class DebouncedOn {
public:
    DebouncedOn(platform::Published<T>& source, TimerSource& timers, std::chrono::milliseconds quiet,
                std::function<void(const T&)> fn)
        : source_(source), timers_(timers), quiet_(quiet), fn_(std::move(fn)) {
        connection_ = source.changed().connect([this](const T&) { restart(); });
    }
    ~DebouncedOn() {
        connection_.disconnect();
        timers_.cancel(timer_);
    }
    DebouncedOn(const DebouncedOn&) = delete;
    DebouncedOn& operator=(const DebouncedOn&) = delete;

private:
    void restart() {
        timers_.cancel(timer_);
        timer_ = timers_.start(quiet_, [this] {
            timer_ = 0;
            fn_(source_.get());
        });
    }

    platform::Published<T>& source_;
    TimerSource& timers_;
    std::chrono::milliseconds quiet_;
    std::function<void(const T&)> fn_;
    TimerSource::TimerId timer_ = 0;
    sigc::connection connection_;
};

template <class T> class ThrottledOn {
public:
    ThrottledOn(platform::Published<T>& source, TimerSource& timers, std::chrono::milliseconds interval,
                std::function<void(const T&)> fn)
        : source_(source), timers_(timers), interval_(interval), fn_(std::move(fn)) {
        connection_ = source.changed().connect([this](const T&) { onChange(); });
    }
    ~ThrottledOn() {
        connection_.disconnect();
        timers_.cancel(timer_);
    }
    ThrottledOn(const ThrottledOn&) = delete;
    ThrottledOn& operator=(const ThrottledOn&) = delete;

private:
    void onChange() {
        if (timer_ != 0) {
            trailing_ = true;
            return;
        }
        fn_(source_.get());
        openInterval();
    }
    void openInterval() {
        timer_ = timers_.start(interval_, [this] {
            timer_ = 0;
            if (!trailing_)
                return;
            trailing_ = false;
            fn_(source_.get());
            openInterval();
        });
    }

    platform::Published<T>& source_;
    TimerSource& timers_;
    std::chrono::milliseconds interval_;
    std::function<void(const T&)> fn_;
    bool trailing_ = false;
    TimerSource::TimerId timer_ = 0;
    sigc::connection connection_;
};

} // namespace kv::app
