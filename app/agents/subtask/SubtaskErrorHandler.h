#pragma once
// The subtask executor's error counter: the last failure recorded, how many times in a row it was
// recorded, and how often the same failure may be recorded while the subtask still retries.
//
// The record rule (same text as the last failure: one more; other text: stored with count 1) is the
// one the Orvane agent's counter follows; stand-in until app/agents/orvane/OrvaneErrorHandler.h
// lands, when record delegates to that rule.

#include <optional>
#include <string>

namespace kv::app {

struct SubtaskErrorHandler {
    std::optional<std::string> error;
    int count = 0;
    int tolerance = 1;

    void record(const std::string& failure) {
        if (error && *error == failure) {
            ++count;
            return;
        }
        error = failure;
        count = 1;
    }
    bool withinTolerance() const { return count < tolerance; }
};

} // namespace kv::app
