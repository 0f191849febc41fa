/*
 * Serves question-and-answer documents as context. The constructor passes their titles on as
 * sample queries and starts the indexing, which retrieveContent waits for before it searches.
 * Without documents, both the header and the content are empty.
 */
#include "agent/Orchestration/KnowledgePromptEngineer.h"

namespace kv::agent {

namespace {

std::vector<std::string> titles(const std::vector<RAG::Document>& documents) {
    std::vector<std::string> out;
    for (const auto& document : documents)
        out.push_back(document.title);
    return out;
}

} // namespace

KnowledgePromptEngineer::KnowledgePromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                                 const std::vector<RAG::Document>& documents)
    : BasePromptEngineer(examples, titles(documents)), contentRag_(std::make_unique<RAG>()) {
    contentRag_->startIndexing(documents);
}

std::string KnowledgePromptEngineer::description() const {
    return "Any questions about the kevolta assistant";
}

std::string KnowledgePromptEngineer::header() const {
    if (contentRag_->documentCount() == 0)
        return "";
    return caseName(type()) + ": Product's FAQ";
}

std::string KnowledgePromptEngineer::retrieveContent(const std::string& query) {
    if (contentRag_->documentCount() == 0)
        return "";
    contentRag_->waitForIndexing();
    // Asks for five hits. A failed search becomes an empty list, so the caller gets the same empty
    // string as for no hits.
    const auto documents = contentRag_->search(query, 5).value_or(std::vector<RAG::Document>{});
    std::string out;
    // Two hits give "Q: t1\nA: c1\nQ: t2\nA: c2", with no line feed at the end.
    for (std::size_t i = 0; i < documents.size(); ++i)
        out += (i ? "\n" : "") + std::string("Q: ") + documents[i].title + "\nA: " + documents[i].content;
    return out;
}

} // namespace kv::agent
