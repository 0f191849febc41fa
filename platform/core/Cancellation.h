#pragma once
// Cooperative cancellation, the one form used everywhere: a run owns a CancellationSource and hands
// out its tokens; every loop, wait and blocking call checks the token it was given. A source can be
// the child of another source's token (a sub-run is cancelled with its parent, never the other way),
// and callbacks registered on a token run once when it is cancelled, so a blocking wait can be woken.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::platform {

class CancellationState {
public:
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    // Cancels this state, its children and runs its callbacks (once; later calls do nothing).
    void cancel();
    // Waits until the time passes or cancellation; true when the full time passed.
    template <class Rep, class Period> bool waitFor(std::chrono::duration<Rep, Period> d) const {
        std::unique_lock lock(mutex_);
        return !changed_.wait_for(lock, d, [this] { return isCancelled(); });
    }

    // Runs fn once on cancellation (at once, on this thread, when already cancelled). Returns an id
    // for removeCallback, or 0 when fn ran at once.
    std::uint64_t addCallback(std::function<void()> fn);
    void removeCallback(std::uint64_t id);
    // Makes child cancelled whenever this state is (at once when this state already is).
    void addChild(const std::shared_ptr<CancellationState>& child);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::atomic<bool> cancelled_{false};
    std::vector<std::weak_ptr<CancellationState>> children_;   // guarded by mutex_
    std::map<std::uint64_t, std::function<void()>> callbacks_; // guarded by mutex_
    std::uint64_t nextCallback_ = 1;                           // guarded by mutex_
    std::thread::id callbacksThread_;                          // running the callbacks; guarded by mutex_
};

// Cheap to copy; a default-constructed token is never cancelled.
class CancellationToken {
public:
    CancellationToken() = default;
    explicit CancellationToken(std::shared_ptr<CancellationState> state) : state_(std::move(state)) {}
    bool isCancelled() const { return state_ && state_->isCancelled(); }
    // False for the default token, which nothing can cancel.
    bool canBeCancelled() const { return state_ != nullptr; }
    const CancellationState* state() const { return state_.get(); }
    // Sleeps for d or until cancelled; true when the full time passed.
    template <class Rep, class Period> bool waitFor(std::chrono::duration<Rep, Period> d) const;

private:
    friend class CancellationSource;
    friend class CancellationCallback;
    std::shared_ptr<CancellationState> state_;
};

class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<CancellationState>()) {}
    // A child of parent: cancelled when parent is (born cancelled when parent already is).
    explicit CancellationSource(const CancellationToken& parent) : CancellationSource() { link(parent); }
    // Also cancels this source when other is cancelled (a source may have several parents).
    void link(const CancellationToken& other) {
        if (other.state_)
            other.state_->addChild(state_);
    }
    CancellationToken token() const { return CancellationToken(state_); }
    // The state is held for the whole call: a thread that sees the cancellation may destroy this
    // source (say, a run that ends because it was stopped) while the callbacks still run here.
    void cancel() {
        const auto state = state_;
        state->cancel();
    }
    bool isCancelled() const { return state_->isCancelled(); }

private:
    std::shared_ptr<CancellationState> state_;
};

// Runs a function when the token is cancelled, for as long as this object lives. Destroying it
// removes the function; it must not be destroyed from inside the function.
class CancellationCallback {
public:
    CancellationCallback(const CancellationToken& token, std::function<void()> fn);
    ~CancellationCallback();
    CancellationCallback(const CancellationCallback&) = delete;
    CancellationCallback& operator=(const CancellationCallback&) = delete;

private:
    std::shared_ptr<CancellationState> state_;
    std::uint64_t id_ = 0;
};

template <class Rep, class Period>
bool CancellationToken::waitFor(std::chrono::duration<Rep, Period> d) const {
    if (!state_) {
        std::this_thread::sleep_for(d);
        return true;
    }
    return state_->waitFor(d);
}

// A cancellation flag with the reading and writing of an atomic<bool>, derived from a source:
// raising it cancels the current source (and every token handed out from it); lowering it starts a
// fresh source, so the tokens of the next run begin uncancelled.
class CancellationFlag {
public:
    bool load() const { return current().isCancelled(); }
    operator bool() const { return load(); }
    void store(bool raised);
    CancellationFlag& operator=(bool raised) {
        store(raised);
        return *this;
    }
    // Raises the flag; returns whether it was already raised.
    bool exchange(bool raised);
    // The token of the current source.
    CancellationToken token() const { return current().token(); }

private:
    CancellationSource current() const {
        std::lock_guard lock(mutex_);
        return source_;
    }
    mutable std::mutex mutex_;
    CancellationSource source_; // guarded by mutex_
};

} // namespace kv::platform
