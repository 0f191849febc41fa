#pragma once
// A list of lines that keeps its first and its last lines once it grows past a bound, counting
// the lines dropped between them, so that a run-away writer (a busy loop that reports every pass)
// cannot grow it without end. Reading it gives the kept lines with one line in the gap that says
// how many were dropped.

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace kv::agent {

class CappedLog {
public:
    static constexpr std::size_t kDefaultKeep = 5000;

    explicit CappedLog(std::size_t keepFirst = kDefaultKeep, std::size_t keepLast = kDefaultKeep)
        : keepFirst_(keepFirst), keepLast_(keepLast) {}

    void push_back(std::string line);
    std::size_t dropped() const { return dropped_; }
    // The lines as read: the kept ones, with the gap line where lines were dropped.
    std::vector<std::string> lines() const;
    std::size_t size() const { return first_.size() + last_.size() + (dropped_ ? 1 : 0); }
    // The last n lines as read, oldest first.
    std::vector<std::string> last(std::size_t n) const;

private:
    std::string gapLine() const;

    std::size_t keepFirst_;
    std::size_t keepLast_;
    std::vector<std::string> first_;
    std::deque<std::string> last_;
    std::size_t dropped_ = 0;
};

} // namespace kv::agent
