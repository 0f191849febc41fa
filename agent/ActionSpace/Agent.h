#pragma once
// The shared agent: the one Agent of the process and the library's common run state, read by the
// input, perception and primitive layers (cancellation) and written by the runs.

#include "agent/ActionSpace/OutcomeV2.h"
#include "llm/TokenUsage.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::agent {

class Agent {
public:
    Agent() = default;
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Set when the user takes over (or a run is stopped); every loop and input step checks it.
    std::atomic<bool> isCancelling{false};

    // The outcome of the current (or last) run.
    std::shared_ptr<OutcomeV2> outcome() const;
    void setOutcome(std::shared_ptr<OutcomeV2> outcome);

    llm::TokenUsage tokenUsage() const;
    void addTokenUsage(const llm::TokenUsage& usage);
    void resetTokenUsage();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<OutcomeV2> outcome_ = OutcomeV2::make(OutcomeType::unknown);
    llm::TokenUsage tokenUsage_;
};

// The process-wide agent, created on first use.
Agent& sharedAgent();

} // namespace kv::agent
