/*
 * Puts query and answer pairs into a RAG index and formats the two nearest ones as text blocks;
 * the constructor starts the indexing and examples waits for it before searching.
 */
#include "agent/Orchestration/OrchestrationAdvisor.h"

namespace kv::agent {

OrchestrationAdvisor::OrchestrationAdvisor(const Examples& examples,
                                           const std::optional<Examples>& extraExamples)
    : queryRag_(std::make_unique<RAG>()) {
    std::vector<RAG::Document> documents;
    for (const auto& [query, answer] : examples)
        documents.push_back({query, answer});
    // Extra examples join the same index, so they compete equally with the others for the two
    // places.
    if (extraExamples)
        for (const auto& [query, answer] : *extraExamples)
            documents.push_back({query, answer});
    queryRag_->startIndexing(std::move(documents));
}

std::string OrchestrationAdvisor::examples(const std::string& query) const {
    queryRag_->waitForIndexing();
    // A failed search is treated as one without matches.
    const auto documents = queryRag_->search(query, 2).value_or(std::vector<RAG::Document>{});
    std::string out;
    for (std::size_t i = 0; i < documents.size(); ++i)
        out += (i ? "\n" : "") + std::string("[example]\nQUERY: ") + documents[i].title +
               "\nANSWER: " + documents[i].content + "\n[/example]";
    return out;
}

} // namespace kv::agent
