/*
 * Runs one script context on a thread of its own. The constructor posts a single long job, serve,
 * to a serial queue; serve makes the context and then takes jobs from a mailbox until it is told
 * to stop. pumpUntil is a second loop over the same mailbox, entered from inside a job. Both loops
 * let go of the mutex while a job runs, so a job may post more jobs.
 */
#include "platform/script/ScriptThread.h"

namespace kv::platform {

ScriptThread::ScriptThread(Options options) {
    queue_ = std::make_unique<WorkQueue>(
        WorkQueue::Options{.kind = WorkQueue::Kind::serial, .name = options.name});
    queue_->post([this, options = std::move(options)](const CancellationToken&) { serve(options); });
    std::unique_lock lock(mutex_);
    // serve sets ready_ after prepare has returned, so a constructed object has its context set up
    // and its thread id known.
    changed_.wait(lock, [this] { return ready_; });
}

ScriptThread::~ScriptThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    queue_.reset(); // joins the thread once the posted jobs have run
}

std::thread::id ScriptThread::threadId() const {
    std::lock_guard lock(mutex_);
    return thread_;
}

void ScriptThread::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

// The caller passes the lock it holds on mutex_, which guards jobs_; nothing here takes it. Jobs
// leave in the order they were posted.
std::optional<ScriptThread::Job> ScriptThread::take(std::unique_lock<std::mutex>&) {
    if (jobs_.empty())
        return std::nullopt;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ScriptThread::serve(const Options& options) {
    ScriptContext context;
    // thread_ is still unset while prepare runs, so isScriptThread() is false there. prepare must
    // use the context it is given, as run would post a job and wait for this same thread.
    context_ = &context;
    if (options.prepare)
        options.prepare(context);
    {
        std::lock_guard lock(mutex_);
        thread_ = std::this_thread::get_id();
        ready_ = true;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        std::optional<Job> job = take(lock);
        if (!job) {
            // Reached only with an empty mailbox, which is why jobs posted before the stop still
            // run.
            if (stopping_)
                break;
            continue;
        }
        lock.unlock();
        (*job)(context);
        // Destroys what the job captured while the mutex is free; a destructor that calls post
        // would otherwise deadlock.
        job.reset();
        lock.lock();
    }
    lock.unlock();
    context_ = nullptr;
}

bool ScriptThread::pumpUntil(const std::function<bool()>& done, const CancellationToken& token,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    // A cancellation wakes the wait below.
    CancellationCallback wake(token, [this] {
        { std::lock_guard lock(mutex_); }
        // Taking the mutex just before means the pump is either yet to check the token or already
        // asleep. Without that, the notification could fall between check and sleep and be missed.
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    for (;;) {
        while (std::optional<Job> job = take(lock)) {
            lock.unlock();
            (*job)(*context_);
            job.reset();
            lock.lock();
        }
        lock.unlock();
        // Called without the mutex, so done may use this object. It is asked before the token, so
        // a condition already met wins over a cancellation.
        if (done())
            return true;
        lock.lock();
        if (token.isCancelled())
            return false;
        if (stopping_ && jobs_.empty()) {
            lock.unlock();
            return done();
        }
        auto wakeUp = [&] { return !jobs_.empty() || token.isCancelled() || stopping_; };
        if (deadline) {
            // The wait gives false only if nothing woke the pump by the deadline; done is then
            // asked a last time, since it can change without a job.
            if (!changed_.wait_until(lock, *deadline, wakeUp) &&
                std::chrono::steady_clock::now() >= *deadline) {
                lock.unlock();
                return done();
            }
        } else {
            // done() may turn true without a job (a flag set by another thread); look again now and then.
            changed_.wait_for(lock, std::chrono::milliseconds(50), wakeUp);
        }
    }
}

} // namespace kv::platform
