/*
 * Runs submitted functions one after another on a dedicated thread that also dispatches a private
 * GLib context. Callers queue work under the mutex and wake the context; the loop then leaves its
 * blocking iteration and drains the queue. run() waits for the result, post() does not.
 */
#pragma once
// The one thread that talks to AT-SPI: libatspi is not thread-safe, so every call of the backend runs
// here, on a GLib main context of its own.

#include <glib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace kv::platform {

class AccessibilityExecutor {
public:
    // Returns only after init has finished, which also keeps the captured local promise alive
    // until it is set. The thread starts in the body, when the members declared after thread_
    // already exist.
    explicit AccessibilityExecutor(std::function<void()> init) : context_(g_main_context_new()) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, init = std::move(init), &ready] {
            // Set before init so that a run() call inside init executes inline.
            threadId_ = std::this_thread::get_id();
            g_main_context_push_thread_default(context_);
            init();
            ready.set_value();
            while (!stopping_) {
                g_main_context_iteration(context_, TRUE);
                drain();
            }
            // Runs what was queued before the stop was noticed.
            drain();
            g_main_context_pop_thread_default(context_);
        });
        started.wait();
    }

    ~AccessibilityExecutor() {
        // The flag goes first, so the woken loop sees it. Must not happen on the executor thread,
        // which cannot join itself.
        stopping_ = true;
        g_main_context_wakeup(context_);
        thread_.join();
        g_main_context_unref(context_);
    }

    bool onExecutor() const { return std::this_thread::get_id() == threadId_; }
    GMainContext* context() const { return context_; }

    template <class F> auto run(F&& fn) -> std::invoke_result_t<F> {
        // Queueing here would wait forever for the very thread that is waiting.
        if (onExecutor())
            return fn();
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            // Captured by reference since a packaged_task cannot be copied, as std::function
            // requires. An exception from fn reaches the caller through the future.
            queue_.push_back([&task] { task(); });
        }
        g_main_context_wakeup(context_);
        return result.get();
    }

    // Queues fn without waiting (used for callbacks that must not re-enter a running read).
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        g_main_context_wakeup(context_);
    }

private:
    void drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                fn = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called with the mutex released, so fn may post more work.
            fn();
        }
    }

    GMainContext* context_;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

} // namespace kv::platform
