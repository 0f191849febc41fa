#pragma once
// A dictionary whose every access is serialised by one mutex: set, remove and a snapshot (a copy of
// the whole dictionary as it stands). The script runners keep subtask and action statuses in it.

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace kv::app {

template <class Key, class Value> class ThreadSafeDictionary {
public:
    void set(Key key, Value value) {
        std::lock_guard lock(mutex_);
        dictionary_.insert_or_assign(std::move(key), std::move(value));
    }
    void remove(const Key& key) {
        std::lock_guard lock(mutex_);
        dictionary_.erase(key);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        dictionary_.clear();
    }
    std::map<Key, Value> snapshot() const {
        std::lock_guard lock(mutex_);
        return dictionary_;
    }
    std::optional<Value> find(const Key& key) const {
        std::lock_guard lock(mutex_);
        auto found = dictionary_.find(key);
        return found == dictionary_.end() ? std::nullopt : std::optional<Value>(found->second);
    }
    // True when every value satisfies the predicate (also when there is none).
    template <class Predicate> bool all(Predicate predicate) const {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : dictionary_)
            if (!predicate(value))
                return false;
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::map<Key, Value> dictionary_; // guarded by mutex_
};

} // namespace kv::app
