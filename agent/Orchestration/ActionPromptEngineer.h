#pragma once
// Queries that trigger one of the supported computer actions: the engineer holds the catalogue of
// action flows, keyed by their descriptions, and an index over those descriptions.

#include "agent/ActionSpace/Flows/ActionFlow.h"
#include "agent/Orchestration/PromptEngineer.h"

#include <map>

namespace kv::agent {

class ActionPromptEngineer final : public BasePromptEngineer {
public:
    using Catalogue = std::map<RAG::Document, std::shared_ptr<ActionFlow>>;

    // Flows without a name or a description are left out (with a system-log line); of two flows
    // with one description the later one is kept.
    ActionPromptEngineer(const std::optional<std::vector<std::string>>& examples,
                         const std::vector<std::shared_ptr<ActionFlow>>& actions);

    AgentType type() const override { return AgentType::action; }
    std::string description() const override;
    std::string header() const override;
    std::string retrieveContent(const std::string& query) override;

    // " - description" lines of the (at most five) flows nearest to the query.
    std::string actionsDescription(const std::string& query);
    // Every flow of the catalogue, in the catalogue's order (by description).
    std::vector<std::shared_ptr<ActionFlow>> allActions() const;
    // The flows nearest to the query: five when topK is absent, topK when it is positive, none
    // otherwise (without a search).
    std::vector<std::shared_ptr<ActionFlow>> relevantActions(const std::string& query,
                                                             std::optional<int> topK);

    const Catalogue& doc2Action() const { return doc2Action_; }
    const RAG& contentRag() const { return *contentRag_; }

private:
    struct FromCatalogue {};
    ActionPromptEngineer(const std::optional<std::vector<std::string>>& examples, Catalogue catalogue,
                         FromCatalogue);

    const Catalogue doc2Action_;
    std::unique_ptr<RAG> contentRag_;
};

} // namespace kv::agent
