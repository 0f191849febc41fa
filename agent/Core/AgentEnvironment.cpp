#include "agent/Core/AgentEnvironment.h"

#include <mutex>

namespace kv::agent {

std::shared_ptr<platform::Clock> systemClockPointer() {
    static const std::shared_ptr<platform::Clock> clock(&platform::systemClock(), [](platform::Clock*) {});
    return clock;
}

std::shared_ptr<const AgentEnvironment> emptyAgentEnvironment() {
    static const std::shared_ptr<const AgentEnvironment> empty = std::make_shared<AgentEnvironment>();
    return empty;
}

namespace {

std::mutex bindingMutex;
std::shared_ptr<const AgentEnvironment>& bound() {
    static std::shared_ptr<const AgentEnvironment> environment = emptyAgentEnvironment();
    return environment;
}

std::shared_ptr<const AgentEnvironment> exchange(std::shared_ptr<const AgentEnvironment> environment) {
    std::lock_guard lock(bindingMutex);
    auto previous = std::move(bound());
    bound() = environment ? std::move(environment) : emptyAgentEnvironment();
    return previous;
}

} // namespace

std::shared_ptr<const AgentEnvironment> agentEnvironment() {
    std::lock_guard lock(bindingMutex);
    return bound();
}

AgentEnvironmentBinding::AgentEnvironmentBinding(std::shared_ptr<const AgentEnvironment> environment)
    : previous_(exchange(std::move(environment))) {}

AgentEnvironmentBinding::~AgentEnvironmentBinding() {
    exchange(std::move(previous_));
}

} // namespace kv::agent
