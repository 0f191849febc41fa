/*
 * Passes the title and clock to agent::RunTimer and forwards both calls to it, so the printed and
 * returned lines share one timer.
 */
#include "app/services/RunTimer.h"

namespace kv::app {

RunTimer::RunTimer(std::optional<std::string> title, const platform::Clock& clock)
    : timer_(std::move(title), clock) {}

void RunTimer::printExecutionTime(const std::optional<std::string>& label) const {
    timer_.printElapsed(label);
}

std::optional<std::string> RunTimer::executionTimeLine(const std::optional<std::string>& label) const {
    return timer_.elapsedLine(label);
}

} // namespace kv::app
