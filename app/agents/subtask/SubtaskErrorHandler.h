#pragma once
// The subtask executor's error counter: the last failure recorded, how many times in a row it was
// recorded, and how often the same failure may be recorded while the subtask still retries. It
// records by the Orvane agent's rule: the same text as the last failure adds one, another text is
// stored with count 1.

#include "app/agents/orvane/OrvaneErrorHandler.h"

#include <optional>
#include <string>

namespace kv::app {

struct SubtaskErrorHandler {
    std::optional<std::string> error;
    int count = 0;
    int tolerance = 1;

    void record(const std::string& failure) { OrvaneErrorHandler::record(error, count, failure); }
    bool withinTolerance() const { return count < tolerance; }
};

} // namespace kv::app
