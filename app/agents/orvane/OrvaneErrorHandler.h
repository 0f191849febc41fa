#pragma once
// The bookkeeping of repeated planning errors of a multi-step agent: the text of the last recorded
// error and how many times in a row that same text was recorded. A different text starts the count
// again at 1; successful steps do not reset it, so the handler keeps its values for the agent's life,
// across runs. The planning agent ends a run when the count passes 2; the subtask executor keeps a
// tolerance of its own beside the same rule.
//
// Any thread may use it.

#include <mutex>
#include <optional>
#include <string>

namespace kv::app {

class OrvaneErrorHandler {
public:
    // The record rule on plain values, for handlers that keep more fields beside these two.
    static void record(std::optional<std::string>& error, int& count, const std::string& text);

    void record(const std::string& text);

    std::optional<std::string> error() const;
    void setError(std::optional<std::string> error);
    int count() const;
    void setCount(int count);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> error_; // guarded by mutex_
    int count_ = 0;                    // guarded by mutex_
};

} // namespace kv::app
