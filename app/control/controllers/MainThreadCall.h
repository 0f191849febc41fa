#pragma once
// Runs work on the main thread for a worker and waits for its answer, at most a given time. The
// work may finish after the caller gave up; its state is shared, so a late answer lands nowhere.
// On the main thread itself the call is refused instead of deadlocking.

#include "platform/core/MainActor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kv::app {

// Completes a main-thread call; may be called on any thread, once (later calls are ignored).
template <class T> class MainThreadReply {
public:
    void operator()(T value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->value)
            state_->value = std::move(value);
        state_->ready.notify_all();
    }

private:
    template <class U>
    friend std::optional<U> callOnMainThread(std::function<void(MainThreadReply<U>)>,
                                             std::chrono::milliseconds);
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts work on the main thread with a reply it calls when done (then or later, from a callback);
// the reply's value, or absent on time-out or when called on the main thread.
template <class T>
std::optional<T> callOnMainThread(std::function<void(MainThreadReply<T>)> work,
                                  std::chrono::milliseconds timeout) {
    if (platform::MainActor::isMainThread())
        return std::nullopt;
    MainThreadReply<T> reply;
    auto state = reply.state_;
    platform::MainActor::post([work = std::move(work), reply] { work(reply); });
    std::unique_lock lock(state->mutex);
    state->ready.wait_for(lock, timeout, [&] { return state->value.has_value(); });
    return state->value;
}

// The same for work that answers at once.
template <class T>
std::optional<T> callOnMainThread(std::function<T()> work, std::chrono::milliseconds timeout) {
    return callOnMainThread<T>(std::function<void(MainThreadReply<T>)>(
                                   [work = std::move(work)](MainThreadReply<T> reply) { reply(work()); }),
                               timeout);
}

} // namespace kv::app
