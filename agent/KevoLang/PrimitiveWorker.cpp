#include "agent/KevoLang/PrimitiveWorker.h"

#include "agent/Core/OutcomeV2.h"
#include "platform/core/WorkQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::agent::KevoLang {

// The hand-off between the walk and the worker. Each side first spins briefly on the atomic flags
// (a primitive that returns at once, and the next call of a tight loop, are then handed over
// without sleeping), and only then blocks on the condition variable.
struct PrimitiveWorker::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    Job job;                     // guarded by mutex
    std::optional<Value> result; // guarded by mutex
    std::atomic<bool> hasJob{false};
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long each side spins before it sleeps.
constexpr auto workerSpin = std::chrono::microseconds(200);
constexpr auto callerSpin = std::chrono::microseconds(100);
// While a primitive runs, the walk wakes this often to check for cancellation.
constexpr auto cancelPoll = std::chrono::milliseconds(20);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

template <class Predicate> bool spinUntil(Predicate ready, SteadyClock::duration limit) {
    const auto end = SteadyClock::now() + limit;
    for (int i = 0;; ++i) {
        if (ready())
            return true;
        relax();
        if ((i & 63) == 63 && SteadyClock::now() >= end)
            return ready();
    }
}

std::optional<Value> runGuarded(const PrimitiveWorker::Job& job) {
    try {
        return job();
    } catch (const OutcomeError& e) {
        return Value(e.outcome());
    } catch (const std::exception& e) {
        return Value(
            OutcomeV2::make(OutcomeType::failure, {std::string("an unknown error occured: ") + e.what()}));
    } catch (...) {
        return Value(OutcomeV2::make(OutcomeType::failure, {"an unknown error occured"}));
    }
}

void workerLoop(std::shared_ptr<PrimitiveWorker::Shared> shared) {
    while (true) {
        spinUntil([&] { return shared->hasJob.load(std::memory_order_acquire) || shared->stop.load(); },
                  workerSpin);
        PrimitiveWorker::Job job;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->hasJob.load() || shared->stop.load(); });
            if (!shared->hasJob.load())
                return; // stopped while idle
            job = std::move(shared->job);
            shared->job = nullptr;
            shared->hasJob.store(false);
        }
        std::optional<Value> result = runGuarded(job);
        job = nullptr;
        {
            std::lock_guard lock(shared->mutex);
            shared->result = std::move(result);
            shared->done.store(true, std::memory_order_release);
        }
        shared->changed.notify_all();
        if (shared->stop.load())
            return; // abandoned while the primitive ran: its result is dropped with the state
    }
}

} // namespace

PrimitiveWorker::~PrimitiveWorker() {
    stop();
    queue_.reset(); // joins the worker; idle, it has just returned
}

void PrimitiveWorker::stop() {
    if (!shared_)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop.store(true);
    }
    shared_->changed.notify_all();
    shared_.reset();
}

void PrimitiveWorker::abandon() {
    stop();
    if (queue_)
        queue_->abandon(); // the primitive still runs: the thread keeper joins it when it returns
    queue_.reset();
}

PrimitiveWorker::Status PrimitiveWorker::run(Job job, const platform::CancellationToken& cancellation,
                                             std::optional<Value>& result, std::chrono::milliseconds grace) {
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        queue_ = std::make_unique<platform::WorkQueue>(
            platform::WorkQueue::Options{.kind = platform::WorkQueue::Kind::serial, .name = "kv-primitive"});
        queue_->post([shared = shared_](const platform::CancellationToken&) { workerLoop(shared); });
    }
    std::shared_ptr<Shared> shared = shared_;
    {
        std::lock_guard lock(shared->mutex);
        shared->job = std::move(job);
        shared->done.store(false);
        shared->hasJob.store(true, std::memory_order_release);
    }
    shared->changed.notify_all();
    spinUntil([&] { return shared->done.load(std::memory_order_acquire); }, callerSpin);
    std::unique_lock lock(shared->mutex);
    while (!shared->changed.wait_for(lock, cancelPoll, [&] { return shared->done.load(); })) {
        if (cancellation.isCancelled()) {
            // A primitive that watches the cancellation stops within the grace; the worker can
            // then take the next job. One that does not is left behind.
            if (shared->changed.wait_for(lock, grace, [&] { return shared->done.load(); })) {
                shared->result.reset();
                return Status::cancelled;
            }
            lock.unlock();
            abandon();
            return Status::cancelled;
        }
    }
    result = std::move(shared->result);
    shared->result.reset();
    return Status::finished;
}

} // namespace kv::agent::KevoLang
