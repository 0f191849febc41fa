#pragma once
// The agent library's execution-time printer: "Execution time " + label + ": " + seconds + " seconds".

#include "platform/core/Clock.h"

#include <iosfwd>
#include <optional>
#include <string>

namespace kv::agent {

class RunTimer {
public:
    explicit RunTimer(std::optional<std::string> title = std::nullopt,
                      const platform::Clock& clock = platform::systemClock());

    // Seconds on the clock's wall time at which timing started; absent stops printing.
    std::optional<double> startTime;
    const std::optional<std::string>& title() const { return title_; }

    // Prints one line to standard output; the label is the argument, else the title, else "".
    void printElapsed(const std::optional<std::string>& label = std::nullopt) const;
    // The same line, without printing; absent when there is no start time.
    std::optional<std::string> elapsedLine(const std::optional<std::string>& label = std::nullopt) const;

private:
    double nowSeconds() const;
    std::optional<std::string> title_;
    const platform::Clock& clock_;
};

} // namespace kv::agent
