#include "agent/Core/AgentEnvironment.h"

#include <mutex>

namespace kv::agent {
namespace {

std::shared_ptr<platform::Clock> systemClockPtr() {
    static std::shared_ptr<platform::Clock> clock(&platform::systemClock(), [](platform::Clock*) {});
    return clock;
}

std::shared_ptr<const AgentEnvironment> withDefaults(std::shared_ptr<const AgentEnvironment> environment) {
    if (!environment)
        environment = std::make_shared<AgentEnvironment>();
    if (environment->clock)
        return environment;
    auto filled = std::make_shared<AgentEnvironment>(*environment);
    filled->clock = systemClockPtr();
    return filled;
}

std::mutex bindingMutex;
std::shared_ptr<const AgentEnvironment>& bound() {
    static std::shared_ptr<const AgentEnvironment> environment = withDefaults(nullptr);
    return environment;
}

std::shared_ptr<const AgentEnvironment> exchange(std::shared_ptr<const AgentEnvironment> environment) {
    std::lock_guard lock(bindingMutex);
    auto previous = std::move(bound());
    bound() = std::move(environment);
    return previous;
}

} // namespace

std::shared_ptr<const AgentEnvironment> agentEnvironment() {
    std::lock_guard lock(bindingMutex);
    return bound();
}

AgentEnvironmentBinding::AgentEnvironmentBinding(std::shared_ptr<const AgentEnvironment> environment)
    : previous_(exchange(withDefaults(std::move(environment)))) {}

AgentEnvironmentBinding::~AgentEnvironmentBinding() {
    exchange(std::move(previous_));
}

} // namespace kv::agent
