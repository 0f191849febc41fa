/*
 * Starts each run on a dedicated work queue and ties it to its handle by a cancellation source for
 * stop requests and a promise whose future tells when the run ended. A default-made handle has no
 * future: wait returns at once and waitFor gives true, yet isFinished gives false.
 */
#include "app/services/BackgroundActorImplementation.h"

namespace kv::app {

bool RunHandle::isFinished() const {
    return finished_.valid() && finished_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

void RunHandle::wait() const {
    if (finished_.valid())
        finished_.wait();
}

bool RunHandle::waitFor(std::chrono::milliseconds time) const {
    return !finished_.valid() || finished_.wait_for(time) == std::future_status::ready;
}

BackgroundActorImplementation& BackgroundActorImplementation::shared() {
    static BackgroundActorImplementation launcher;
    return launcher;
}

BackgroundActorImplementation::BackgroundActorImplementation()
    : runs_({.kind = platform::WorkQueue::Kind::dedicated, .name = "kv-agent-run"}) {}

RunHandle BackgroundActorImplementation::start(Run run, const platform::CancellationToken& parent) {
    RunHandle handle;
    handle.stop_.link(parent);
    // Shared with the job, so the promise outlives this call.
    auto finished = std::make_shared<std::promise<void>>();
    handle.finished_ = finished->get_future().share();
    runs_.post(
        [run = std::move(run), finished](const platform::CancellationToken& token) {
            // Sets the promise on scope exit, so unwinding from an exception releases waiters too.
            struct Finish {
                std::promise<void>& promise;
                ~Finish() { promise.set_value(); }
            } finish{*finished};
            run(token);
        },
        handle.stop_.token());
    return handle;
}

} // namespace kv::app
