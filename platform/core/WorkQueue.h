#pragma once
// The one way background work gets a thread. A serial queue runs its jobs one after another on one
// thread; a pooled queue runs them on up to `maxThreads` threads, started as jobs arrive; a dedicated
// queue starts a thread of its own for every job at once (for long runs that block, which would
// starve a pool), joins it once the job is done, and requests its stop (cancelling the job's token)
// when the queue goes. The queue
// owns its threads and joins them when it is destroyed: it first cancels the token every job was
// given, then lets the jobs already queued run (they see the token cancelled) and joins.
//
// A queue may be destroyed from one of its own jobs; the thread running that job cannot join itself,
// so it is handed to the process-wide thread keeper, which joins it once the job returns (and joins
// whatever remains when the process ends). The same keeper takes a queue that is `abandon`ed with a
// job that will not stop.

#include "platform/core/Cancellation.h"

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace kv::platform {

class WorkQueue {
public:
    enum class Kind { serial, pooled, dedicated };
    struct Options {
        Kind kind = Kind::serial;
        // Pooled queues only: the most threads running at once (a serial queue has one).
        std::size_t maxThreads = 4;
        // The threads' name as the system shows it (at most 15 characters are kept).
        std::string name = "kv-work";
        // Jobs' tokens are children of this one as well as of the queue's own source.
        CancellationToken parent;
    };
    using Job = std::function<void(const CancellationToken&)>;

    explicit WorkQueue(Options options);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Queues a job. Its token is cancelled when the queue goes, and when `token` (if any) is.
    void post(Job job);
    void post(Job job, const CancellationToken& token);

    // Cancels the token of every job queued or running; the queue keeps taking new jobs.
    void cancelAll();
    // Waits until no job is queued or running. From one of the queue's own jobs, waits for every
    // other job only.
    void waitIdle();
    // True on one of this queue's threads.
    bool isWorkerThread() const;
    // Cancels every job and lets go of the threads at once: the thread keeper joins them when their
    // jobs return. For a job that may not notice its cancellation.
    void abandon();

    struct State; // shared with the threads, which may outlive the queue object

private:
    std::shared_ptr<State> state_;
};

// Posts fn (called with the job's token) and hands back its result: the future holds what fn
// returned or the exception it threw. A queue that goes still runs the jobs already posted, so the
// future is always made ready.
template <class F> auto postForResult(WorkQueue& queue, F fn) {
    using Result = std::invoke_result_t<F&, const CancellationToken&>;
    auto task = std::make_shared<std::packaged_task<Result(const CancellationToken&)>>(std::move(fn));
    auto result = task->get_future();
    queue.post([task](const CancellationToken& token) { (*task)(token); });
    return result;
}

// Joins every thread the keeper holds (those of abandoned queues and of queues destroyed from their
// own jobs). Runs at process exit anyway; tests call it to see the keeper empty.
void joinAbandonedThreads();
// How many threads the keeper holds that have not been joined yet.
std::size_t abandonedThreadCount();

} // namespace kv::platform
