/*
 * Measures elapsed wall time as the clock's current reading minus the stored start, and builds the
 * line that printElapsed prints.
 */
#include "agent/Utilities/RunTimer.h"

#include "platform/core/Geometry.h"

#include <chrono>
#include <iostream>

namespace kv::agent {

// The clock is kept by reference, so it must outlive the timer.
RunTimer::RunTimer(std::optional<std::string> title, const platform::Clock& clock)
    : title_(std::move(title)), clock_(clock) {
    startTime = nowSeconds();
}

double RunTimer::nowSeconds() const {
    return std::chrono::duration<double>(clock_.wallNow().time_since_epoch()).count();
}

std::optional<std::string> RunTimer::elapsedLine(const std::optional<std::string>& label) const {
    if (!startTime)
        return std::nullopt;
    const double elapsed = nowSeconds() - *startTime;
    // An empty label still counts as given and hides the title.
    const std::string name = label ? *label : title_ ? *title_ : std::string();
    return "Execution time " + name + ": " + platform::formatDouble(elapsed) + " seconds";
}

void RunTimer::printElapsed(const std::optional<std::string>& label) const {
    if (auto line = elapsedLine(label))
        std::cout << *line << std::endl;
}

} // namespace kv::agent
