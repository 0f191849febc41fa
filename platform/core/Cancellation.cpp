#include "platform/core/Cancellation.h"

namespace kv::platform {

void CancellationState::cancel() {
    std::vector<std::weak_ptr<CancellationState>> children;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_.exchange(true, std::memory_order_acq_rel))
            return;
        children.swap(children_);
        callbacks.swap(callbacks_);
        callbacksThread_ = std::this_thread::get_id();
    }
    changed_.notify_all();
    // Outside the lock: a callback or child may register on this state again.
    for (auto& [id, fn] : callbacks)
        fn();
    {
        // Notified under the lock: a waiter in removeCallback cannot return (and let its owner go)
        // before this thread is done with the state.
        std::lock_guard lock(mutex_);
        callbacksThread_ = {};
        changed_.notify_all();
    }
    for (auto& weak : children)
        if (auto child = weak.lock())
            child->cancel();
}

std::uint64_t CancellationState::addCallback(std::function<void()> fn) {
    {
        std::lock_guard lock(mutex_);
        if (!isCancelled()) {
            const std::uint64_t id = nextCallback_++;
            callbacks_.emplace(id, std::move(fn));
            return id;
        }
    }
    fn();
    return 0;
}

void CancellationState::removeCallback(std::uint64_t id) {
    std::unique_lock lock(mutex_);
    callbacks_.erase(id);
    // A cancellation running the callbacks on another thread may be inside this one: wait for it,
    // so that what the callback touches outlives it.
    const auto self = std::this_thread::get_id();
    changed_.wait(lock, [&] { return callbacksThread_ == std::thread::id{} || callbacksThread_ == self; });
}

void CancellationState::addChild(const std::shared_ptr<CancellationState>& child) {
    {
        std::lock_guard lock(mutex_);
        if (!isCancelled()) {
            // Forget children that are gone, so a long-lived parent does not grow without bound.
            std::erase_if(children_, [](const auto& weak) { return weak.expired(); });
            children_.push_back(child);
            return;
        }
    }
    child->cancel();
}

CancellationCallback::CancellationCallback(const CancellationToken& token, std::function<void()> fn)
    : state_(token.state_) {
    if (state_)
        id_ = state_->addCallback(std::move(fn));
}

CancellationCallback::~CancellationCallback() {
    if (state_ && id_)
        state_->removeCallback(id_);
}

void CancellationFlag::store(bool raised) {
    std::lock_guard lock(mutex_);
    if (raised)
        source_.cancel();
    else if (source_.isCancelled())
        source_ = CancellationSource();
}

bool CancellationFlag::exchange(bool raised) {
    std::lock_guard lock(mutex_);
    const bool was = source_.isCancelled();
    if (raised)
        source_.cancel();
    else if (was)
        source_ = CancellationSource();
    return was;
}

} // namespace kv::platform
