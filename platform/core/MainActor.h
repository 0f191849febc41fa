#pragma once
// The main actor is the GTK main thread. Work that touches widgets, web views or other interface
// state hops onto it: `run` blocks the calling worker until the work has run, `post` does not wait.

#include <functional>
#include <future>
#include <type_traits>

namespace kv::platform {

class MainActor {
public:
    // Declares the calling thread to be the main actor; the application and test harnesses call this
    // once on the thread that runs the default GLib main context.
    static void adoptCurrentThread();
    static bool isMainThread();

    // Queues fn on the main context without waiting.
    static void post(std::function<void()> fn);

    // Runs fn on the main thread and returns its result; the caller waits. Calling it from the main
    // thread would deadlock, so it is a programming error and aborts.
    template <class F> static auto run(F&& fn) -> std::invoke_result_t<F> {
        requireWorkerThread("MainActor::run");
        using R = std::invoke_result_t<F>;
        std::packaged_task<R()> task(std::forward<F>(fn));
        auto future = task.get_future();
        post([&task] { task(); });
        return future.get();
    }

    // Aborts with a message when called on the main thread (for calls that would deadlock there).
    static void requireWorkerThread(const char* what);
};

} // namespace kv::platform
