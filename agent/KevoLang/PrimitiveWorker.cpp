#include "agent/KevoLang/PrimitiveWorker.h"

#include "agent/ActionSpace/OutcomeV2.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kv::agent::KevoLang {

struct PrimitiveWorker::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    Job job;
    bool hasJob = false;
    bool done = false;
    bool stop = false;
    std::optional<Value> result;
};

namespace {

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
    std::unique_lock lock(shared->mutex);
    while (true) {
        shared->changed.wait(lock, [&] { return shared->hasJob || shared->stop; });
        if (!shared->hasJob)
            return;
        PrimitiveWorker::Job job = std::move(shared->job);
        lock.unlock();
        std::optional<Value> result = runGuarded(job);
        job = nullptr;
        lock.lock();
        shared->result = std::move(result);
        shared->hasJob = false;
        shared->done = true;
        shared->changed.notify_all();
        if (shared->stop)
            return;
    }
}

} // namespace

PrimitiveWorker::~PrimitiveWorker() {
    abandon();
}

void PrimitiveWorker::abandon() {
    if (!shared_)
        return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
    }
    shared_->changed.notify_all();
    shared_.reset();
}

PrimitiveWorker::Status PrimitiveWorker::run(Job job, const std::function<bool()>& cancelled,
                                             std::optional<Value>& result) {
    if (!shared_) {
        shared_ = std::make_shared<Shared>();
        std::thread(workerLoop, shared_).detach();
    }
    std::shared_ptr<Shared> shared = shared_;
    std::unique_lock lock(shared->mutex);
    shared->job = std::move(job);
    shared->hasJob = true;
    shared->done = false;
    shared->changed.notify_all();
    while (!shared->changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return shared->done; })) {
        if (cancelled()) {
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
