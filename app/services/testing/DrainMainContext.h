#pragma once
// Runs whatever the thread-default main context has ready, without waiting for more.

#include <glib.h>

namespace kv::app::testing {

inline void drainMainContext() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

} // namespace kv::app::testing
