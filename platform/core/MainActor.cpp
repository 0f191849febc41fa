#include "platform/core/MainActor.h"
#include "platform/core/ScopedMainThreadAdoption.h"
#include "platform/core/WorkerThread.h"

#include <glib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kv::platform {
namespace {
std::atomic<std::thread::id> mainThreadId{};

// A function on its way to the main thread. GLib hands the source over under its own locks, futexes
// in a library built without the thread sanitizer, so that build would see the function written on
// one thread and called on another with nothing between; the release and acquire on `handedOver`
// order the two where it can see them.
struct Posted {
    std::function<void()> fn;
    std::atomic<bool> handedOver{false};
};

gboolean runPosted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    posted->handedOver.load(std::memory_order_acquire);
    posted->fn();
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
    auto* posted = static_cast<Posted*>(data);
    posted->handedOver.load(std::memory_order_acquire);
    delete posted;
}
} // namespace

void MainActor::adoptCurrentThread() {
    mainThreadId = std::this_thread::get_id();
}

ScopedMainThreadAdoption::ScopedMainThreadAdoption()
    : previous_(mainThreadId.exchange(std::this_thread::get_id())) {}

ScopedMainThreadAdoption::~ScopedMainThreadAdoption() {
    mainThreadId = previous_;
}

bool MainActor::isMainThread() {
    return mainThreadId.load() == std::this_thread::get_id();
}

bool isWorkerThread() {
    const auto main = mainThreadId.load();
    return main != std::thread::id{} && main != std::this_thread::get_id();
}

void MainActor::post(std::function<void()> fn) {
    // Always deferred, even from the main thread; the source frees the function when it is done.
    auto* posted = new Posted{std::move(fn)};
    posted->handedOver.store(true, std::memory_order_release);
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, posted, deletePosted);
}

void MainActor::requireWorkerThread(const char* what) {
    if (isMainThread()) {
        std::fprintf(stderr, "%s called on the main thread; it must be called from a worker thread\n", what);
        std::abort();
    }
}

} // namespace kv::platform
