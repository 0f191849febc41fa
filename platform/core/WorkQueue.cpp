#include "platform/core/WorkQueue.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {

namespace {

// Holds the threads no queue can join any more and joins them on its own thread as they finish.
class ThreadKeeper {
public:
    ThreadKeeper() : joiner_([this](std::stop_token stop) { joinLoop(stop); }) {}
    ~ThreadKeeper() {
        {
            // Under the lock, so that the joiner cannot miss the stop between its check and its wait.
            std::lock_guard lock(mutex_);
            joiner_.request_stop();
        }
        changed_.notify_all();
        joiner_.join(); // joins every thread still held before it returns
    }

    void adopt(std::jthread thread) {
        {
            std::lock_guard lock(mutex_);
            held_.push_back(std::move(thread));
        }
        changed_.notify_all();
    }

    void joinAll() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_.empty() && joining_ == 0; });
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return held_.size() + joining_;
    }

private:
    void joinLoop(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return !held_.empty() || stop.stop_requested(); });
            if (held_.empty())
                return;
            std::jthread thread = std::move(held_.front());
            held_.pop_front();
            ++joining_;
            lock.unlock();
            if (thread.joinable())
                thread.join();
            lock.lock();
            --joining_;
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::jthread> held_; // guarded by mutex_
    std::size_t joining_ = 0;       // guarded by mutex_
    std::jthread joiner_;           // last: starts after the fields it uses
};

ThreadKeeper& keeper() {
    static ThreadKeeper instance;
    return instance;
}

thread_local const WorkQueue::State* currentQueue = nullptr;

} // namespace

struct WorkQueue::State {
    struct Entry {
        Job job;
        CancellationSource source;
    };

    // A dedicated job's thread, and whether its job has returned (then it can be joined at once).
    struct Dedicated {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    explicit State(Options o) : options(std::move(o)) {
        if (options.kind == Kind::serial || options.maxThreads == 0)
            options.maxThreads = 1;
        generation.link(options.parent);
    }

    Options options;
    std::mutex mutex;
    std::condition_variable hasWork;
    std::condition_variable idle;
    std::deque<Entry> jobs;            // guarded by mutex
    std::vector<std::jthread> threads; // guarded by mutex
    std::vector<Dedicated> dedicated;  // guarded by mutex
    std::size_t waiting = 0;           // threads waiting for a job; guarded by mutex
    std::size_t running = 0;           // jobs running; guarded by mutex
    bool stopping = false;             // guarded by mutex
    CancellationSource generation;     // parent of the tokens handed out; guarded by mutex
};

namespace {

void workerLoop(const std::shared_ptr<WorkQueue::State>& state) {
    pthread_setname_np(pthread_self(), state->options.name.substr(0, 15).c_str());
    currentQueue = state.get();
    std::unique_lock lock(state->mutex);
    while (true) {
        ++state->waiting;
        state->hasWork.wait(lock, [&] { return !state->jobs.empty() || state->stopping; });
        --state->waiting;
        if (state->jobs.empty())
            return; // stopping with nothing left
        WorkQueue::State::Entry entry = std::move(state->jobs.front());
        state->jobs.pop_front();
        ++state->running;
        lock.unlock();
        entry.job(entry.source.token());
        entry = {}; // what the job captured goes before the queue is seen idle
        lock.lock();
        --state->running;
        state->idle.notify_all();
    }
}

// Runs one job of a dedicated queue on the thread started for it; a stop requested on the thread
// cancels the job's token.
void runDedicated(const std::shared_ptr<WorkQueue::State>& state, WorkQueue::Job& job,
                  CancellationSource& source, const std::shared_ptr<std::atomic<bool>>& done,
                  std::stop_token stop) {
    pthread_setname_np(pthread_self(), state->options.name.substr(0, 15).c_str());
    currentQueue = state.get();
    {
        const std::stop_callback onStop(stop, [&source] { source.cancel(); });
        job(source.token());
        job = nullptr; // what the job captured goes before the queue is seen idle
    }
    std::lock_guard lock(state->mutex);
    --state->running;
    done->store(true);
    state->idle.notify_all();
}

// Joins the dedicated threads whose jobs have returned; the caller holds the state's lock.
void reapDedicated(WorkQueue::State& state) {
    std::erase_if(state.dedicated, [](WorkQueue::State::Dedicated& d) {
        if (!d.done->load() || d.thread.get_id() == std::this_thread::get_id())
            return false;
        d.thread.join(); // its job has returned: the thread is ending
        return true;
    });
}

// Takes the threads out of the state, so that each is joined once.
std::vector<std::jthread> stopThreads(WorkQueue::State& state) {
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(state.mutex);
        state.stopping = true;
        state.generation.cancel();
        threads.swap(state.threads);
        for (auto& d : state.dedicated) {
            d.thread.request_stop();
            threads.push_back(std::move(d.thread));
        }
        state.dedicated.clear();
    }
    state.hasWork.notify_all();
    return threads;
}

} // namespace

WorkQueue::WorkQueue(Options options) : state_(std::make_shared<State>(std::move(options))) {}

WorkQueue::~WorkQueue() {
    if (!state_)
        return;
    for (auto& thread : stopThreads(*state_)) {
        if (thread.get_id() == std::this_thread::get_id())
            keeper().adopt(std::move(thread)); // destroyed from its own job: cannot join itself
        else
            thread.join();
    }
}

void WorkQueue::post(Job job) {
    post(std::move(job), CancellationToken());
}

void WorkQueue::post(Job job, const CancellationToken& token) {
    if (!state_)
        return;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping)
            return;
        CancellationSource source(state_->generation.token());
        source.link(token);
        if (state_->options.kind == Kind::dedicated) {
            reapDedicated(*state_);
            auto done = std::make_shared<std::atomic<bool>>(false);
            ++state_->running;
            state_->dedicated.push_back({std::jthread([state = state_, job = std::move(job), source,
                                                       done](std::stop_token stop) mutable {
                                             runDedicated(state, job, source, done, stop);
                                         }),
                                         done});
            return;
        }
        state_->jobs.push_back({std::move(job), std::move(source)});
        const bool needsThread =
            state_->jobs.size() > state_->waiting && state_->threads.size() < state_->options.maxThreads;
        if (needsThread)
            state_->threads.emplace_back([state = state_] { workerLoop(state); });
    }
    state_->hasWork.notify_one();
}

void WorkQueue::cancelAll() {
    if (!state_)
        return;
    std::lock_guard lock(state_->mutex);
    state_->generation.cancel();
    if (!state_->stopping) {
        state_->generation = CancellationSource();
        state_->generation.link(state_->options.parent);
    }
}

void WorkQueue::waitIdle() {
    if (!state_)
        return;
    const std::size_t own = isWorkerThread() ? 1 : 0;
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->jobs.empty() && state_->running == own; });
}

bool WorkQueue::isWorkerThread() const {
    return state_ && currentQueue == state_.get();
}

void WorkQueue::abandon() {
    if (!state_)
        return;
    for (auto& thread : stopThreads(*state_))
        keeper().adopt(std::move(thread));
    state_.reset();
}

void joinAbandonedThreads() {
    keeper().joinAll();
}

std::size_t abandonedThreadCount() {
    return keeper().count();
}

} // namespace kv::platform
