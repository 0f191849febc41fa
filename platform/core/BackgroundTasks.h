#pragma once
// The registry of fire-and-forget work: run reports, uploads, step records. Each task runs on the
// registry's pooled work queue and is counted until it returns, so a caller can wait for the tasks
// still outstanding (a run that must not end before its step records are written) and tests can
// wait for quiet before they look at what was sent. Every wait reads the time from a Clock.

#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/WorkQueue.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::platform {

class BackgroundTasks {
public:
    struct Options {
        std::string name = "kv-background";
        std::size_t maxThreads = 4;
        // Tasks' tokens are children of this one as well (and of the registry's own source).
        CancellationToken parent;
    };
    using Task = std::function<void(const CancellationToken&)>;
    using TaskId = std::uint64_t;

    explicit BackgroundTasks(Options options);
    BackgroundTasks() : BackgroundTasks(Options{}) {}
    // Cancels the tasks' tokens and waits for them to return.
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Starts a task; `label` names it in pendingLabels(). Its token is also cancelled with `token`.
    TaskId start(std::string label, Task task, const CancellationToken& token = {});

    std::size_t pendingCount() const;
    // The labels of the tasks not yet returned, oldest first.
    std::vector<std::string> pendingLabels() const;

    enum class Wait { idle, timedOut, cancelled };
    // Waits until the given tasks have returned (all of them when `ids` is empty: also tasks started
    // meanwhile), at most `timeout` as `clock` counts, ending early when `token` is cancelled.
    Wait waitFor(const std::vector<TaskId>& ids, Clock& clock, Clock::Duration timeout,
                 const CancellationToken& token = {});
    // Waits until no task is pending; for tests, before they read what the tasks sent.
    Wait drainForTests(Clock& clock = systemClock(), Clock::Duration timeout = std::chrono::seconds(30));

private:
    bool done(const std::vector<TaskId>& ids) const; // with mutex_ held
    void finished(TaskId id);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<TaskId, std::string> pending_; // guarded by mutex_
    TaskId nextId_ = 1;                     // guarded by mutex_
    std::unique_ptr<WorkQueue> queue_;      // last: its threads go before the state they touch
};

// The process-wide registry.
BackgroundTasks& backgroundTasks();

} // namespace kv::platform
