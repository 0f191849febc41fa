/*
 * Builds the prompt block with which an engineer offers its context to the model, and fetches that
 * context on request. The constructor starts indexing the example queries; exampleBlock waits for
 * that and lists up to five of the nearest under the engineer's header and description.
 */
#include "agent/Orchestration/PromptEngineer.h"

#include <cctype>

namespace kv::agent {

std::vector<RAG::Document> exampleDocuments(const std::vector<std::string>& texts) {
    std::vector<RAG::Document> out;
    out.reserve(texts.size());
    for (const auto& text : texts)
        out.push_back({text, text});
    return out;
}

std::string asciiLower(std::string text) {
    // The cast matters because tolower is undefined for negative char values.
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

BasePromptEngineer::BasePromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                       const std::vector<std::string>& defaultExamples)
    : queryRag_(std::make_unique<RAG>()) {
    std::vector<std::string> all = examples.value_or(std::vector<std::string>{});
    all.insert(all.end(), defaultExamples.begin(), defaultExamples.end());
    queryRag_->startIndexing(exampleDocuments(all));
}

std::string BasePromptEngineer::selectionPrompt(const std::string& query) {
    return exampleBlock(query);
}

std::string BasePromptEngineer::exampleBlock(const std::string& query) {
    const std::string text = description();
    // An engineer without a description gives no block at all, and does not wait for the index.
    if (text.empty())
        return "";
    queryRag_->waitForIndexing();
    const auto examples = queryRag_->search(query, 5).value_or(std::vector<RAG::Document>{});
    const std::string kind = asciiLower(rawValue(type()));
    std::string block = header() + "\n[" + kind + "]\n" + text + "\nFor examples:\n";
    for (std::size_t i = 0; i < examples.size(); ++i)
        block += (i ? "\n" : "") + std::string("  - ") + examples[i].title;
    return block + "\n[/" + kind + "]\n";
}

AgentContext BasePromptEngineer::getContext(const std::string& query) {
    // An inactive engineer still answers, with its type and empty content, and its retrieval is
    // not run.
    if (!isActive())
        return {type(), ""};
    return {type(), retrieveContent(query)};
}

} // namespace kv::agent
