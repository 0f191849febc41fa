#pragma once
// A set of integers shared by concurrent tasks, such as a tab's pool of reusable sub-tab numbers.
// Each operation is atomic; a sequence of two is not (another thread may act in between).

#include <cstddef>
#include <mutex>
#include <optional>
#include <set>

namespace kv::app {

class ThreadSafeSet {
public:
    void insert(int number);
    // Takes the smallest number out of the set; no value when it is empty.
    std::optional<int> popFirst();
    void removeAll();

    std::size_t count() const;
    bool contains(int number) const;

private:
    mutable std::mutex mutex_;
    std::set<int> set_;
};

} // namespace kv::app
