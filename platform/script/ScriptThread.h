#pragma once
// A thread that owns one script context, and its mailbox. Everything that touches the context runs
// as a job on this thread: `run` posts a job and waits for its result, `post` does not wait. A job
// that must wait for work other threads hand in (say, a promise that a worker settles) pumps the
// mailbox with `pumpUntil`, so those jobs run inside it on this thread.
//
// The context is made on the thread when the thread starts; it goes when the thread object goes,
// after the jobs already posted have run. The thread comes from a serial work queue that joins it.

#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"
#include "platform/script/ScriptContext.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

namespace kv::platform {

class ScriptThread {
public:
    using Job = std::function<void(ScriptContext&)>;
    struct Options {
        std::string name = "kv-script";
        // Runs on the thread right after the context is made (installing globals and the prelude).
        Job prepare;
    };

    explicit ScriptThread(Options options);
    ~ScriptThread();
    ScriptThread(const ScriptThread&) = delete;
    ScriptThread& operator=(const ScriptThread&) = delete;

    // Queues job on the thread without waiting.
    void post(Job job);

    // Runs fn(context) on the thread and returns its result; the caller waits. On the thread itself
    // it runs at once.
    template <class F> auto run(F&& fn) -> std::invoke_result_t<F, ScriptContext&> {
        using R = std::invoke_result_t<F, ScriptContext&>;
        if (isScriptThread())
            return fn(*context_);
        std::packaged_task<R(ScriptContext&)> task(std::forward<F>(fn));
        auto future = task.get_future();
        post([&task](ScriptContext& context) { task(context); });
        return future.get();
    }

    // On the thread: runs posted jobs until done() holds, the token is cancelled or the deadline
    // passes; true when done() held.
    bool pumpUntil(const std::function<bool()>& done, const CancellationToken& token,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    bool isScriptThread() const { return std::this_thread::get_id() == threadId(); }

private:
    std::thread::id threadId() const;
    std::optional<Job> take(std::unique_lock<std::mutex>& lock);
    void serve(const Options& options);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;             // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    bool ready_ = false;               // guarded by mutex_
    std::thread::id thread_;           // guarded by mutex_
    ScriptContext* context_ = nullptr; // set once the thread is ready; used only on the thread
    std::unique_ptr<WorkQueue> queue_;
};

} // namespace kv::platform
