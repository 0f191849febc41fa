#include "platform/core/BackgroundTasks.h"

#include <algorithm>

namespace kv::platform {

namespace {

// A wait looks at the clock at least this often (real time).
constexpr auto waitSlice = std::chrono::milliseconds(5);
// A clock that did not move during a slice is a test's clock: sleeping on it moves it by this much,
// so a wait that runs out takes a few hundred slices whatever its length.
constexpr auto stoppedClockStep = std::chrono::milliseconds(100);

} // namespace

BackgroundTasks::BackgroundTasks(Options options)
    : queue_(std::make_unique<WorkQueue>(WorkQueue::Options{.kind = WorkQueue::Kind::pooled,
                                                            .maxThreads = options.maxThreads,
                                                            .name = options.name,
                                                            .parent = options.parent})) {}

BackgroundTasks::~BackgroundTasks() {
    queue_.reset();
}

BackgroundTasks::TaskId BackgroundTasks::start(std::string label, Task task, const CancellationToken& token) {
    TaskId id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        pending_.emplace(id, std::move(label));
    }
    // The task is counted as finished on every way out of it.
    struct Finish {
        BackgroundTasks* owner;
        TaskId id;
        ~Finish() { owner->finished(id); }
    };
    queue_->post(
        [this, id, task = std::move(task)](const CancellationToken& jobToken) {
            Finish finish{this, id};
            task(jobToken);
        },
        token);
    return id;
}

void BackgroundTasks::finished(TaskId id) {
    {
        std::lock_guard lock(mutex_);
        pending_.erase(id);
    }
    changed_.notify_all();
}

std::size_t BackgroundTasks::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::vector<std::string> BackgroundTasks::pendingLabels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [id, label] : pending_)
        labels.push_back(label);
    return labels;
}

bool BackgroundTasks::done(const std::vector<TaskId>& ids) const {
    if (ids.empty())
        return pending_.empty();
    return std::none_of(ids.begin(), ids.end(), [this](TaskId id) { return pending_.contains(id); });
}

BackgroundTasks::Wait BackgroundTasks::waitFor(const std::vector<TaskId>& ids, Clock& clock,
                                               Clock::Duration timeout, const CancellationToken& token) {
    const auto deadline = clock.now() + timeout;
    // A cancellation wakes the wait at once rather than at the end of a slice.
    CancellationCallback wake(token, [this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    while (true) {
        const auto sliceStart = clock.now();
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, waitSlice, [&] { return done(ids) || token.isCancelled(); });
            if (done(ids))
                return Wait::idle;
        }
        if (token.isCancelled())
            return Wait::cancelled;
        if (clock.now() >= deadline)
            return Wait::timedOut;
        if (clock.now() == sliceStart)
            clock.sleep(stoppedClockStep, token);
    }
}

BackgroundTasks::Wait BackgroundTasks::drainForTests(Clock& clock, Clock::Duration timeout) {
    return waitFor({}, clock, timeout);
}

BackgroundTasks& backgroundTasks() {
    static BackgroundTasks registry(BackgroundTasks::Options{.name = "kv-background"});
    return registry;
}

} // namespace kv::platform
