/*
 * Hands one job at a time from a calling thread to a serving thread and back. run publishes the
 * job and raises hasJob_; serve takes it, runs it and raises done_. Both wait on the same
 * condition variable after a short spin.
 */
#include "agent/Experimental/NativeWorker.h"

#include "platform/core/WorkQueue.h"

#include <chrono>
#include <thread>

namespace kv::agent {
namespace {

thread_local bool insideJob = false;

// How long either side looks for the other before it blocks.
constexpr auto spinLimit = std::chrono::microseconds(50);

bool spinUntilSet(const std::atomic<bool>& flag) {
    const auto end = std::chrono::steady_clock::now() + spinLimit;
    do {
        if (flag.load(std::memory_order_acquire))
            return true;
        std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < end);
    // A last look, for a flag raised during the final yield.
    return flag.load(std::memory_order_acquire);
}

} // namespace

NativeWorker::NativeWorker()
    : queue_(std::make_unique<platform::WorkQueue>(
          platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-js-native"})) {
    // serve occupies the serial queue until the destructor stops it.
    queue_->post([this](const platform::CancellationToken&) { serve(); });
}

NativeWorker::~NativeWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    queue_.reset(); // joins the serving thread
}

bool NativeWorker::runningJob() {
    return insideJob;
}

void NativeWorker::run(const std::function<void()>& job) {
    {
        std::lock_guard lock(mutex_);
        // Only the address is kept; it stays valid because run returns after the job is done.
        job_ = &job;
        done_.store(false, std::memory_order_relaxed);
        hasJob_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    if (spinUntilSet(done_))
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
}

void NativeWorker::serve() {
    for (;;) {
        spinUntilSet(hasJob_);
        const std::function<void()>* job = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return hasJob_.load(std::memory_order_acquire) || stopping_; });
            // A pending job is served before stopping_ ends the loop.
            if (!hasJob_.load(std::memory_order_acquire))
                return;
            job = job_;
            hasJob_.store(false, std::memory_order_relaxed);
        }
        insideJob = true;
        (*job)();
        insideJob = false;
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so run cannot miss the wake-up between testing done_ and
            // blocking.
            done_.store(true, std::memory_order_release);
        }
        changed_.notify_all();
    }
}

} // namespace kv::agent
