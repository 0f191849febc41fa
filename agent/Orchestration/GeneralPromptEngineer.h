#pragma once
// Queries a model can answer without any further context; its context is always empty.

#include "agent/Orchestration/PromptEngineer.h"

namespace kv::agent {

class GeneralPromptEngineer final : public BasePromptEngineer {
public:
    explicit GeneralPromptEngineer(const std::optional<std::vector<std::string>>& examples = std::nullopt);

    AgentType type() const override { return AgentType::general; }
    std::string description() const override;
    std::string header() const override;
    std::string retrieveContent(const std::string& query) override;
};

} // namespace kv::agent
