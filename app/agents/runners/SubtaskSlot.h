#pragma once
// A scheduler slot held by one subtask of a script run. Taking one waits until a slot is free: the
// wait wakes as soon as a slot held this way is given back or the token is cancelled, and looks
// again every Scheduler::pollInterval for slots given back by other holders. The slot is given back
// once, by release or by the destructor, on every path.

#include "app/control/Scheduler.h"
#include "platform/core/Cancellation.h"

#include <optional>

namespace kv::app {

class SubtaskSlot {
public:
    // Nothing when the token is cancelled before a slot is free.
    static std::optional<SubtaskSlot> take(Scheduler& scheduler, const platform::CancellationToken& token);

    SubtaskSlot(SubtaskSlot&& other) noexcept = default;
    SubtaskSlot& operator=(SubtaskSlot&& other) noexcept;
    SubtaskSlot(const SubtaskSlot&) = delete;
    SubtaskSlot& operator=(const SubtaskSlot&) = delete;
    ~SubtaskSlot() { release(); }

    void release();
    bool isHeld() const { return slot_ && slot_->isHeld(); }

private:
    explicit SubtaskSlot(SchedulerSlot slot) : slot_(std::move(slot)) {}
    std::optional<SchedulerSlot> slot_;
};

} // namespace kv::app
