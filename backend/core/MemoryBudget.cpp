/*
 * Counts the bytes of all shares in one atomic total, raised by compare-and-swap so that
 * concurrent takers cannot pass the capacity together, while each share tracks its own part.
 */
#include "backend/core/MemoryBudget.h"

#include <algorithm>

namespace kv::backend {

bool MemoryBudget::Share::take(std::size_t bytes) {
    std::size_t used = budget_.used_.load();
    do {
        // Compares by subtraction because used + bytes could overflow.
        if (bytes > budget_.capacity_ || used > budget_.capacity_ - bytes)
            return false;
    } while (!budget_.used_.compare_exchange_weak(used, used + bytes));
    return true;
}

bool MemoryBudget::Share::reserve(std::size_t bytes) {
    if (!take(bytes))
        return false;
    spare_ += bytes;
    return true;
}

bool MemoryBudget::Share::grow(std::size_t bytes) {
    // With 10 spare, growing by 15 takes only 5 more.
    const std::size_t fromSpare = std::min(bytes, spare_);
    if (!take(bytes - fromSpare))
        return false;
    spare_ -= fromSpare;
    held_ += bytes;
    return true;
}

void MemoryBudget::Share::release(std::size_t bytes) {
    bytes = std::min(bytes, held_);
    held_ -= bytes;
    budget_.used_.fetch_sub(bytes);
}

} // namespace kv::backend
