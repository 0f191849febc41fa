#pragma once
// The memory the server's requests may hold at once for their bodies and the values read from them,
// shared by all: a request takes a share, grows it as its body arrives and its value is built, and
// gives it all back when it is answered. A request that would take the budget past its capacity is
// refused instead of waiting, so a few huge bodies cannot take the process's memory, nor keep others
// waiting.

#include <atomic>
#include <cstddef>
#include <memory>

namespace kv::backend {

class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    class Share {
    public:
        explicit Share(MemoryBudget& budget) : budget_(budget) {}
        ~Share() { budget_.used_.fetch_sub(held_ + spare_); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

        // Takes bytes for later growth (what a body's declared length will need); false, and nothing
        // taken, when the budget cannot give them now.
        bool reserve(std::size_t bytes);
        // Uses bytes, from what was reserved first; false, and nothing taken, when the budget cannot
        // give the rest now.
        bool grow(std::size_t bytes);
        // Gives back bytes it used (a buffer freed after its copy was made).
        void release(std::size_t bytes);
        std::size_t held() const { return held_ + spare_; }
        // Whether this share alone would take more than the budget's capacity: it can never be given.
        bool exceedsCapacity(std::size_t more) const { return held() + more > budget_.capacity_; }

    private:
        bool take(std::size_t bytes);
        MemoryBudget& budget_;
        std::size_t held_ = 0;
        std::size_t spare_ = 0;
    };

    std::size_t capacity() const { return capacity_; }
    std::size_t used() const { return used_.load(); }

private:
    const std::size_t capacity_;
    std::atomic<std::size_t> used_{0};
};

} // namespace kv::backend
