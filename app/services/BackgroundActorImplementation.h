#pragma once
// Where agent runs begin, off the main thread. Every run gets a thread of its own at once, so runs
// of different tabs go on side by side and none waits for another (a single thread would make each
// blocked run hold up every other tab). A run's token is cancelled when its handle asks for a stop,
// when the parent token given at the start is cancelled, and when the launcher goes at program end,
// which then joins every run's thread.

#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>

namespace kv::app {

// A run started by the launcher: ask it to stop, wait for it to end.
class RunHandle {
public:
    RunHandle() = default;
    // Cancels the run's token; the run ends at its next check.
    void requestStop() { stop_.cancel(); }
    bool isFinished() const;
    void wait() const;
    // True when the run ended within the time.
    bool waitFor(std::chrono::milliseconds time) const;

private:
    friend class BackgroundActorImplementation;
    platform::CancellationSource stop_;
    std::shared_future<void> finished_;
};

class BackgroundActorImplementation {
public:
    using Run = std::function<void(const platform::CancellationToken&)>;

    // The process's launcher, made on first use from any thread.
    static BackgroundActorImplementation& shared();

    BackgroundActorImplementation();
    BackgroundActorImplementation(const BackgroundActorImplementation&) = delete;
    BackgroundActorImplementation& operator=(const BackgroundActorImplementation&) = delete;

    // Starts the run on a thread of its own and returns at once.
    RunHandle start(Run run, const platform::CancellationToken& parent = {});

private:
    platform::WorkQueue runs_;
};

} // namespace kv::app
