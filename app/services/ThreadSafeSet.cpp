/*
 * Wraps a std::set so that each operation holds the one mutex from start to end.
 */
#include "app/services/ThreadSafeSet.h"

namespace kv::app {

void ThreadSafeSet::insert(int number) {
    std::lock_guard lock(mutex_);
    set_.insert(number);
}

std::optional<int> ThreadSafeSet::popFirst() {
    std::lock_guard lock(mutex_);
    if (set_.empty())
        return std::nullopt;
    // begin() is the smallest number. Finding and extracting it under the same lock keeps two
    // callers from taking the same one.
    return set_.extract(set_.begin()).value();
}

void ThreadSafeSet::removeAll() {
    std::lock_guard lock(mutex_);
    set_.clear();
}

std::size_t ThreadSafeSet::count() const {
    std::lock_guard lock(mutex_);
    return set_.size();
}

bool ThreadSafeSet::contains(int number) const {
    std::lock_guard lock(mutex_);
    return set_.contains(number);
}

} // namespace kv::app
