#pragma once
// The simplest loop for an instruction: one program generated from the instruction by a language
// model, then run. Stands in for the planner loops until they are installed on the agent.

#include "agent/ActionSpace/Agent.h"
#include "llm/LanguageModel.h"

#include <mutex>

namespace kv::agent {

class CodeGenerationLoop : public AgentLoop {
public:
    // With no model, the agent's own model is used.
    explicit CodeGenerationLoop(std::optional<kv::llm::LanguageModel> model = std::nullopt) : model_(model) {}

    void reset(std::optional<int> maxNumSteps) override;
    std::shared_ptr<OutcomeV2> run(Agent& agent, const std::string& instruction) override;
    std::string generatedCode() const override;

private:
    std::optional<kv::llm::LanguageModel> model_;
    mutable std::mutex mutex_;
    std::string code_;
};

} // namespace kv::agent
