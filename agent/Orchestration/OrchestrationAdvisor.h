#pragma once
// Worked examples for the context selector: pairs of an example query and the answer expected for
// it. For a new query it gives the two examples whose queries are nearest, as text blocks.

#include "agent/Orchestration/RAG.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

class OrchestrationAdvisor {
public:
    // (example query, answer) pairs, in order.
    using Examples = std::vector<std::pair<std::string, std::string>>;

    // The examples, then the extra ones, start indexing at once (not waited for here).
    explicit OrchestrationAdvisor(const Examples& examples,
                                  const std::optional<Examples>& extraExamples = std::nullopt);

    // "[example]\nQUERY: …\nANSWER: …\n[/example]" for each of the (at most two) nearest examples,
    // joined by line feeds; waits for the indexing first. Empty when nothing is found.
    std::string examples(const std::string& query) const;

    bool isActive() const { return isActive_.load(); }
    const RAG& queryRag() const { return *queryRag_; }

private:
    std::atomic<bool> isActive_{true};
    std::unique_ptr<RAG> queryRag_;
};

} // namespace kv::agent
