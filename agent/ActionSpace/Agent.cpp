#include "agent/ActionSpace/Agent.h"

namespace kv::agent {

std::shared_ptr<OutcomeV2> Agent::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

void Agent::setOutcome(std::shared_ptr<OutcomeV2> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
}

llm::TokenUsage Agent::tokenUsage() const {
    std::lock_guard lock(mutex_);
    return tokenUsage_;
}

void Agent::addTokenUsage(const llm::TokenUsage& usage) {
    std::lock_guard lock(mutex_);
    tokenUsage_.add(usage);
}

void Agent::resetTokenUsage() {
    std::lock_guard lock(mutex_);
    tokenUsage_ = {};
}

Agent& sharedAgent() {
    static Agent agent;
    return agent;
}

} // namespace kv::agent
