/*
 * Fills the head first, then treats later lines as a sliding tail whose oldest line falls out and
 * is counted. The gap text is made afresh on each read, so lines(), last() and size() must agree
 * that it counts as one line.
 */
#include "agent/Core/CappedLog.h"

#include <algorithm>

namespace kv::agent {

void CappedLog::push_back(std::string line) {
    if (first_.size() < keepFirst_) {
        first_.push_back(std::move(line));
        return;
    }
    last_.push_back(std::move(line));
    // Trimming after the push lets a tail bound of 0 work: the new line leaves at once and is
    // counted.
    if (last_.size() > keepLast_) {
        last_.pop_front();
        ++dropped_;
    }
}

std::string CappedLog::gapLine() const {
    return "... " + std::to_string(dropped_) + " messages dropped ...";
}

std::vector<std::string> CappedLog::lines() const {
    std::vector<std::string> out;
    out.reserve(size());
    out.insert(out.end(), first_.begin(), first_.end());
    if (dropped_)
        out.push_back(gapLine());
    out.insert(out.end(), last_.begin(), last_.end());
    return out;
}

std::vector<std::string> CappedLog::last(std::size_t n) const {
    std::vector<std::string> out;
    // Clamping first keeps a huge n from reserving that much memory.
    n = std::min(n, size());
    out.reserve(n);
    // Walk back from the end, then restore the order.
    for (auto it = last_.rbegin(); it != last_.rend() && out.size() < n; ++it)
        out.push_back(*it);
    if (dropped_ && out.size() < n)
        out.push_back(gapLine());
    for (auto it = first_.rbegin(); it != first_.rend() && out.size() < n; ++it)
        out.push_back(*it);
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace kv::agent
