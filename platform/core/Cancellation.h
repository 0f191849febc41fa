#pragma once
// Cooperative cancellation: a run owns a CancellationSource; loops and input steps check its token.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace kv::platform {

class CancellationState {
public:
    bool isCancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the time passes or cancellation; true when the full time passed.
    template <class Rep, class Period> bool waitFor(std::chrono::duration<Rep, Period> d) const {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, d, [this] { return cancelled_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool cancelled_ = false;
};

// Cheap to copy; a default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::shared_ptr<CancellationState> state) : state_(std::move(state)) {}
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    const CancellationState* state() const { return state_.get(); }

private:
    std::shared_ptr<CancellationState> state_;
};

class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<CancellationState>()) {}
    CancellationToken token() const { return CancellationToken(state_); }
    void cancel() { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }

private:
    std::shared_ptr<CancellationState> state_;
};

} // namespace kv::platform
