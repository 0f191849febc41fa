#pragma once
// The application's execution-time reporter: prints "Execution time <label>: <seconds> seconds" on
// standard output, timed from its start.

#include "agent/Utilities/RunTimer.h"
#include "platform/core/Clock.h"

#include <optional>
#include <string>

namespace kv::app {

class RunTimer {
public:
    // Started now on the clock.
    explicit RunTimer(std::optional<std::string> title,
                      const platform::Clock& clock = platform::systemClock());

    const std::optional<std::string>& title() const { return timer_.title(); }
    // Prints one line when a start time is set; the label, else the title.
    void printExecutionTime(const std::optional<std::string>& label = std::nullopt) const;
    // The line printExecutionTime prints; absent without a start time.
    std::optional<std::string>
    executionTimeLine(const std::optional<std::string>& label = std::nullopt) const;

private:
    agent::RunTimer timer_;
};

} // namespace kv::app
