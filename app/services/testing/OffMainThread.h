#pragma once
// Runs a call that hops to the main actor (and so refuses the main thread) on a thread of its own,
// while the calling thread, declared the main one until then, serves the main context until the call
// returns.

#include "platform/core/MainActor.h"
#include "platform/core/ScopedMainThreadAdoption.h"

#include <glib.h>

#include <atomic>
#include <optional>
#include <thread>
#include <type_traits>

namespace kv::app::testing {

template <class F> auto servingMainThread(F&& fn) -> std::invoke_result_t<F> {
    const platform::ScopedMainThreadAdoption adoption;
    using R = std::invoke_result_t<F>;
    std::optional<R> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result.emplace(fn());
        done = true;
        g_main_context_wakeup(nullptr);
    });
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    worker.join();
    while (g_main_context_pending(nullptr))
        g_main_context_iteration(nullptr, FALSE);
    return std::move(*result);
}

} // namespace kv::app::testing
