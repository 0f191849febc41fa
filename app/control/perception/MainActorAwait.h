#pragma once
// A worker waiting for work that completes later on the main thread (a web view's script or
// snapshot): the work is started there and the worker blocks until its completion runs or the time
// is up. A completion that comes after the time is up is dropped.

#include "platform/core/MainActor.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kv::app {

inline constexpr std::chrono::seconds mainActorAwaitLimit{30};

template <class T>
std::optional<T> awaitOnMainActor(std::function<void(std::function<void(T)>)> start,
                                  std::chrono::milliseconds limit = mainActorAwaitLimit) {
    platform::MainActor::requireWorkerThread("awaitOnMainActor");
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
        bool closed = false;
    };
    auto state = std::make_shared<State>();
    platform::MainActor::post([start = std::move(start), state] {
        start([state](T value) {
            std::lock_guard lock(state->mutex);
            if (state->closed)
                return;
            state->value = std::move(value);
            state->closed = true;
            state->ready.notify_all();
        });
    });
    std::unique_lock lock(state->mutex);
    state->ready.wait_for(lock, limit, [&] { return state->closed; });
    state->closed = true;
    return std::move(state->value);
}

} // namespace kv::app
