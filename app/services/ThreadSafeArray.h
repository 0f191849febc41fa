#pragma once
// An ordered list shared by concurrent tasks (page memory, planner lists, subtask histories). Each
// operation is atomic; a sequence of two is not (another thread may act in between). Elements are
// copied in and out, never handed out by reference.

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::app {

template <class T> class ThreadSafeArray {
public:
    void append(T element) {
        std::lock_guard lock(mutex_);
        array_.push_back(std::move(element));
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return array_.size();
    }

    // No value when empty.
    std::optional<T> last() const {
        std::lock_guard lock(mutex_);
        if (array_.empty())
            return std::nullopt;
        return array_.back();
    }

    // A copy of all elements in order.
    std::vector<T> elements() const {
        std::lock_guard lock(mutex_);
        return array_;
    }

    void removeAll() {
        std::lock_guard lock(mutex_);
        array_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<T> array_;
};

} // namespace kv::app
