#pragma once
// The application-wide limit on how many of the agents' subtasks run at once. The composition root
// owns the one instance; the window keeps `maxConcurrentTasks` equal to the parallelism setting.
// A subtask takes a slot before it starts and holds it in a `SchedulerSlot`, which gives it back when
// the subtask ends, however it ends (return, exception, cancellation). A limit of 0 or less means no
// limit (the quick settings store 0 for "max").
//
// The counter is meant for the main thread, where the window reads it and the settings write it, but
// it is also guarded by a mutex, so the test-and-take of a slot is atomic from any thread and a slot
// can be given back from the worker that ran the subtask without hopping to the main thread.

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <chrono>
#include <mutex>
#include <optional>

namespace kv::app {

class SchedulerSlot;

class Scheduler {
public:
    static constexpr int defaultMaxConcurrentTasks = 5;
    static constexpr std::chrono::milliseconds pollInterval{100};

    Scheduler() = default;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    int runningTasks() const;
    int maxConcurrentTasks() const;
    // Lowering the limit below `runningTasks` stops no subtask; new ones wait until enough end.
    void setMaxConcurrentTasks(int limit);
    bool hasFreeSlot() const;

    // Takes a slot when one is free, without waiting.
    std::optional<SchedulerSlot> tryTakeSlot();
    // Takes a slot, polling every 100 ms on the clock until one is free; nothing when the token is
    // cancelled first. Blocks, so it is for worker threads.
    std::optional<SchedulerSlot> takeSlot(platform::Clock& clock, const platform::CancellationToken& token);

private:
    friend class SchedulerSlot;
    bool hasFreeSlotLocked() const;
    void release();

    mutable std::mutex mutex_;
    int runningTasks_ = 0;                               // guarded by mutex_
    int maxConcurrentTasks_ = defaultMaxConcurrentTasks; // guarded by mutex_
};

// One taken slot; moving hands it on, destroying or `release` gives it back (once).
class SchedulerSlot {
public:
    SchedulerSlot(SchedulerSlot&& other) noexcept : scheduler_(other.scheduler_) {
        other.scheduler_ = nullptr;
    }
    SchedulerSlot& operator=(SchedulerSlot&& other) noexcept;
    SchedulerSlot(const SchedulerSlot&) = delete;
    SchedulerSlot& operator=(const SchedulerSlot&) = delete;
    ~SchedulerSlot() { release(); }

    void release();
    bool isHeld() const { return scheduler_ != nullptr; }

private:
    friend class Scheduler;
    explicit SchedulerSlot(Scheduler& scheduler) : scheduler_(&scheduler) {}
    Scheduler* scheduler_;
};

// Gives a slot back as soon as the token is cancelled, before the subtask has wound down, so that a
// stopped run does not keep others waiting; the slot is given back only once either way.
class CancellableSchedulerSlot {
public:
    CancellableSchedulerSlot(SchedulerSlot slot, const platform::CancellationToken& token);
    CancellableSchedulerSlot(const CancellableSchedulerSlot&) = delete;
    CancellableSchedulerSlot& operator=(const CancellableSchedulerSlot&) = delete;
    ~CancellableSchedulerSlot();

    bool isHeld() const;

private:
    void release();

    mutable std::mutex mutex_;
    SchedulerSlot slot_; // guarded by mutex_
    std::optional<platform::CancellationCallback> onCancel_;
};

} // namespace kv::app
