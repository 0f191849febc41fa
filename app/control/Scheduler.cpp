/*
 * Counts running subtasks against a limit and hands out slots that lower the count again when they
 * are destroyed. Taking a slot tests the limit and raises the count under one lock; waiting for
 * one repeats that at intervals until it succeeds or is stopped.
 */
#include "app/control/Scheduler.h"

namespace kv::app {

int Scheduler::runningTasks() const {
    std::lock_guard lock(mutex_);
    return runningTasks_;
}

int Scheduler::maxConcurrentTasks() const {
    std::lock_guard lock(mutex_);
    return maxConcurrentTasks_;
}

void Scheduler::setMaxConcurrentTasks(int limit) {
    std::lock_guard lock(mutex_);
    maxConcurrentTasks_ = limit;
}

// The caller must already hold mutex_, which one thread cannot lock twice.
bool Scheduler::hasFreeSlotLocked() const {
    return maxConcurrentTasks_ <= 0 || runningTasks_ < maxConcurrentTasks_;
}

bool Scheduler::hasFreeSlot() const {
    std::lock_guard lock(mutex_);
    return hasFreeSlotLocked();
}

std::optional<SchedulerSlot> Scheduler::tryTakeSlot() {
    std::lock_guard lock(mutex_);
    if (!hasFreeSlotLocked())
        return std::nullopt;
    ++runningTasks_;
    // The temporary is moved into the result and left without a scheduler. Its destructor runs
    // while the lock is still held and would otherwise lock mutex_ again.
    return SchedulerSlot(*this);
}

std::optional<SchedulerSlot> Scheduler::takeSlot(platform::Clock& clock,
                                                 const platform::CancellationToken& token) {
    while (!token.isCancelled()) {
        if (auto slot = tryTakeSlot())
            return slot;
        if (!clock.sleep(pollInterval, token))
            break;
    }
    return std::nullopt;
}

void Scheduler::release() {
    std::lock_guard lock(mutex_);
    if (runningTasks_ > 0)
        --runningTasks_;
}

SchedulerSlot& SchedulerSlot::operator=(SchedulerSlot&& other) noexcept {
    // Without this test, moving a slot onto itself would give it back.
    if (this != &other) {
        release();
        scheduler_ = other.scheduler_;
        other.scheduler_ = nullptr;
    }
    return *this;
}

void SchedulerSlot::release() {
    if (scheduler_)
        scheduler_->release();
    scheduler_ = nullptr;
}

CancellableSchedulerSlot::CancellableSchedulerSlot(SchedulerSlot slot,
                                                   const platform::CancellationToken& token)
    : slot_(std::move(slot)) {
    // Registered last: the callback may run at once, on this thread, when the token is already cancelled.
    onCancel_.emplace(token, [this] { release(); });
}

CancellableSchedulerSlot::~CancellableSchedulerSlot() {
    // The callback goes first, because it uses slot_ and mutex_. The release then covers a token
    // that was never cancelled.
    onCancel_.reset();
    release();
}

bool CancellableSchedulerSlot::isHeld() const {
    std::lock_guard lock(mutex_);
    return slot_.isHeld();
}

void CancellableSchedulerSlot::release() {
    // Cancellation and the destructor may come from different threads; whichever is second finds
    // slot_ empty and does nothing.
    std::lock_guard lock(mutex_);
    slot_.release();
}

} // namespace kv::app
