#include "platform/core/MainActor.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kv::platform {
namespace {
std::atomic<std::thread::id> mainThreadId{};

gboolean runPosted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}
} // namespace

void MainActor::adoptCurrentThread() {
    mainThreadId = std::this_thread::get_id();
}

bool MainActor::isMainThread() {
    return mainThreadId.load() == std::this_thread::get_id();
}

void MainActor::post(std::function<void()> fn) {
    // Always deferred, even from the main thread; the source frees the function when it is done.
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(fn)), deletePosted);
}

void MainActor::requireWorkerThread(const char* what) {
    if (isMainThread()) {
        std::fprintf(stderr, "%s called on the main thread; it must be called from a worker thread\n", what);
        std::abort();
    }
}

} // namespace kv::platform
