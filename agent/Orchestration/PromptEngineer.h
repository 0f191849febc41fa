#pragma once
// One source of context for a user's query (general knowledge, the product's FAQ, the calendar, a
// file or note, a web search, the catalogue of computer actions). For the context selector it
// describes itself (a selection block with the example queries nearest to the query), and it gives
// its context for a query. Every engineer keeps a retrieval index of its example queries, filled in
// the background right after creation; each search waits for that first.

#include "agent/ActionSpace/Agent.h"
#include "agent/Orchestration/AgentContext.h"
#include "agent/Orchestration/RAG.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::agent {

class PromptEngineer {
public:
    virtual ~PromptEngineer() = default;

    virtual AgentType type() const = 0;
    virtual bool isActive() const = 0;
    virtual void setActive(bool active) = 0;
    // The header line of the context (may be empty).
    virtual std::string header() const = 0;
    // The engineer's block for the context-selection prompt.
    virtual std::string selectionPrompt(const std::string& query) = 0;
    // The engineer's context for the query: empty content while inactive.
    virtual AgentContext getContext(const std::string& query) = 0;
};

class BasePromptEngineer : public PromptEngineer {
public:
    AgentType type() const override { return AgentType::general; }
    bool isActive() const override { return isActive_.load(); }
    void setActive(bool active) override { isActive_.store(active); }
    // What kind of query the engineer serves; an engineer without one gives no selection block.
    virtual std::string description() const { return ""; }

    // header, "[" kind "]", the description and the (at most five) nearest example queries.
    std::string selectionPrompt(const std::string& query) override;
    AgentContext getContext(const std::string& query) override;
    // The context text for a query.
    virtual std::string retrieveContent(const std::string& query) = 0;

    const RAG& queryRag() const { return *queryRag_; }

protected:
    // The examples are the caller's (when given) followed by the kind's own; their index starts
    // filling at once.
    BasePromptEngineer(const std::optional<std::vector<std::string>>& examples,
                       const std::vector<std::string>& defaultExamples);

    // The block of the base engineer, for kinds that give another block in some states.
    std::string exampleBlock(const std::string& query);

private:
    std::atomic<bool> isActive_{true};
    std::unique_ptr<RAG> queryRag_;
};

// The documents of an index over texts that are their own titles and contents.
std::vector<RAG::Document> exampleDocuments(const std::vector<std::string>& texts);
// Lower-cased ASCII (the raw values of agent types are ASCII).
std::string asciiLower(std::string text);

} // namespace kv::agent
