#pragma once
// The thread on which a script runner's natives do their work while the script thread waits: the
// engine's watchdog interrupts blocking calls made on the script thread itself, so primitives, model
// calls and callbacks must not block there. One job at a time (the script waits for each); both sides
// spin briefly before they block, since a native is often over in microseconds.

#include "platform/core/Cancellation.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kv::platform {
class WorkQueue;
}

namespace kv::agent {

class NativeWorker {
public:
    NativeWorker();
    ~NativeWorker();
    NativeWorker(const NativeWorker&) = delete;
    NativeWorker& operator=(const NativeWorker&) = delete;

    // Runs job on the worker and returns once it has run. job must not throw.
    void run(const std::function<void()>& job);

    // True on a worker's thread while it runs a job.
    static bool runningJob();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<void()>* job_ = nullptr; // guarded by mutex_
    bool stopping_ = false;                      // guarded by mutex_
    std::atomic<bool> hasJob_{false};
    std::atomic<bool> done_{false};
    std::unique_ptr<platform::WorkQueue> queue_;
};

} // namespace kv::agent
