/*
 * Hands out two process-wide shared objects, each a function-local static built once on first use.
 */
#include "agent/Core/AgentEnvironment.h"

namespace kv::agent {

std::shared_ptr<platform::Clock> systemClockPointer() {
    // The empty deleter keeps the pointer from destroying a clock it does not own.
    static const std::shared_ptr<platform::Clock> clock(&platform::systemClock(), [](platform::Clock*) {});
    return clock;
}

std::shared_ptr<const AgentEnvironment> emptyAgentEnvironment() {
    static const std::shared_ptr<const AgentEnvironment> empty = std::make_shared<AgentEnvironment>();
    return empty;
}

} // namespace kv::agent
