#pragma once
// Questions about the assistant itself, answered from a fixed set of question-and-answer documents
// (their titles are the questions, and also the engineer's examples).

#include "agent/Orchestration/PromptEngineer.h"

namespace kv::agent {

class KnowledgePromptEngineer final : public BasePromptEngineer {
public:
    KnowledgePromptEngineer(const std::optional<std::vector<std::string>>& examples,
                            const std::vector<RAG::Document>& documents);

    AgentType type() const override { return AgentType::knowledge; }
    std::string description() const override;
    // Empty while the content index holds no document yet.
    std::string header() const override;
    // The five nearest documents as "Q: title\nA: content"; empty at once while the content index
    // holds no document.
    std::string retrieveContent(const std::string& query) override;

    const RAG& contentRag() const { return *contentRag_; }

private:
    std::unique_ptr<RAG> contentRag_;
};

} // namespace kv::agent
