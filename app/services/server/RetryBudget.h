#pragma once
// The repetitions after a lost connection that the back-end client grants in its whole lifetime,
// shared by every request that repeats. Taking one is a single atomic step, so concurrent requests
// never spend more than the budget.

#include <atomic>

namespace kv::app {

class RetryBudget {
public:
    explicit RetryBudget(int limit) : limit_(limit) {}

    // True, and one repetition spent, while the spent count is below the limit.
    bool tryTake() {
        int spent = spent_.load();
        while (spent < limit_)
            if (spent_.compare_exchange_weak(spent, spent + 1))
                return true;
        return false;
    }
    int spent() const { return spent_.load(); }
    int limit() const { return limit_; }

private:
    const int limit_;
    std::atomic<int> spent_{0};
};

} // namespace kv::app
