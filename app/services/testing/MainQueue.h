#pragma once
// The main thread of a test without a main loop: calls posted from any thread wait here until the test
// drains them on its own thread.

#include <functional>
#include <mutex>
#include <vector>

namespace kv::app::testing {

class MainQueue {
public:
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(fn));
    }
    void drain() {
        std::vector<std::function<void()>> ready;
        {
            std::lock_guard lock(mutex_);
            ready.swap(queue_);
        }
        for (auto& fn : ready)
            fn();
    }

private:
    std::mutex mutex_;
    std::vector<std::function<void()>> queue_;
};

} // namespace kv::app::testing
