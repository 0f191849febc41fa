/*
 * Hands out scheduler slots to subtasks and wakes those still waiting when one comes back. A
 * release counter, its mutex and condition variable are shared by the whole process, so a release
 * under one scheduler also wakes the takers of others, which then simply try again.
 */
#include "app/agents/runners/SubtaskSlot.h"

#include <condition_variable>
#include <mutex>

namespace kv::app {

namespace {

// Wakes the takers of every scheduler when a subtask gives its slot back.
struct SlotReleases {
    std::mutex mutex;
    std::condition_variable released;
    unsigned long long count = 0; // guarded by mutex
};

SlotReleases& releases() {
    static SlotReleases shared;
    return shared;
}

} // namespace

std::optional<SubtaskSlot> SubtaskSlot::take(Scheduler& scheduler, const platform::CancellationToken& token) {
    auto& shared = releases();
    platform::CancellationCallback wake(token, [&shared] {
        { std::lock_guard lock(shared.mutex); }
        shared.released.notify_all();
    });
    for (;;) {
        unsigned long long seen = 0;
        {
            std::lock_guard lock(shared.mutex);
            // Read before trying for a slot: if the count goes from 4 to 5 after a failed try, the
            // wait below ends at once.
            seen = shared.count;
        }
        if (token.isCancelled())
            return std::nullopt;
        if (auto slot = scheduler.tryTakeSlot())
            return SubtaskSlot(std::move(*slot));
        std::unique_lock lock(shared.mutex);
        shared.released.wait_for(lock, Scheduler::pollInterval,
                                 [&] { return shared.count != seen || token.isCancelled(); });
    }
}

SubtaskSlot& SubtaskSlot::operator=(SubtaskSlot&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::move(other.slot_);
        other.slot_.reset();
    }
    return *this;
}

void SubtaskSlot::release() {
    if (!slot_ || !slot_->isHeld())
        return;
    slot_->release();
    slot_.reset();
    // The slot is already back, so a woken taker can find it.
    auto& shared = releases();
    {
        std::lock_guard lock(shared.mutex);
        ++shared.count;
    }
    shared.released.notify_all();
}

} // namespace kv::app
