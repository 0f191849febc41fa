/*
 * Builds a catalogue of flows keyed by description and finds the flows nearest to a query.
 * Construction filters the flows, gives their descriptions to the base class and starts indexing
 * them. A search returns documents, which doc2Action_ maps back to flows. The catalogue is const
 * after construction, so the index and the map cover the same descriptions, and queries wait until
 * indexing has finished.
 */
#include "agent/Orchestration/ActionPromptEngineer.h"

#include "llm/Log.h"

namespace kv::agent {

namespace {

ActionPromptEngineer::Catalogue catalogueOf(const std::vector<std::shared_ptr<ActionFlow>>& actions) {
    ActionPromptEngineer::Catalogue catalogue;
    for (const auto& flow : actions) {
        // Null flows are dropped silently, since there is no id to log.
        if (!flow)
            continue;
        if (flow->name.empty() || flow->description.empty()) {
            llm::systemLog("[ActionPromptEngineer] ActionFlow " + flow->id +
                           " miss required field(s), skip.");
            continue;
        }
        // Both fields of the key come from the description, so the name and id play no part in
        // telling entries apart.
        catalogue[{flow->description, flow->description}] = flow;
    }
    return catalogue;
}

std::vector<std::string> descriptionsOf(const ActionPromptEngineer::Catalogue& catalogue) {
    std::vector<std::string> out;
    for (const auto& [document, flow] : catalogue)
        out.push_back(document.content);
    return out;
}

} // namespace

ActionPromptEngineer::ActionPromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                           const std::vector<std::shared_ptr<ActionFlow>>& actions)
    : ActionPromptEngineer(examples, catalogueOf(actions), FromCatalogue{}) {}

// Delegated to so that the catalogue is built once and serves both the base class and the member.
// The base is initialised first, so descriptionsOf reads the catalogue before it is moved from.
// The empty tag type selects this overload.
ActionPromptEngineer::ActionPromptEngineer(const std::optional<std::vector<std::string>>& examples,
                                           Catalogue catalogue, FromCatalogue)
    : BasePromptEngineer(examples, descriptionsOf(catalogue)), doc2Action_(std::move(catalogue)),
      contentRag_(std::make_unique<RAG>()) {
    // Copies the keys, because the index takes over its documents while the map still needs its
    // own for lookups.
    std::vector<RAG::Document> documents;
    for (const auto& [document, flow] : doc2Action_)
        documents.push_back(document);
    contentRag_->startIndexing(std::move(documents));
    llm::systemLog("[ActionPromptEngineer] Number of actions: " + std::to_string(doc2Action_.size()));
}

std::string ActionPromptEngineer::description() const {
    return "Any questions that triggers one of the supported actions";
}

std::string ActionPromptEngineer::header() const {
    return caseName(type()) + ": Computer actions";
}

std::string ActionPromptEngineer::retrieveContent(const std::string& query) {
    return actionsDescription(query);
}

std::string ActionPromptEngineer::actionsDescription(const std::string& query) {
    std::string out;
    bool first = true;
    for (const auto& flow : relevantActions(query, std::nullopt)) {
        // The line break precedes each line but the first, so the text has no trailing break and
        // is empty when nothing is found.
        out += (first ? "" : "\n") + std::string(" - ") + flow->description;
        first = false;
    }
    return out;
}

std::vector<std::shared_ptr<ActionFlow>> ActionPromptEngineer::allActions() const {
    std::vector<std::shared_ptr<ActionFlow>> out;
    for (const auto& [document, flow] : doc2Action_)
        out.push_back(flow);
    return out;
}

std::vector<std::shared_ptr<ActionFlow>> ActionPromptEngineer::relevantActions(const std::string& query,
                                                                               std::optional<int> topK) {
    // The wait comes before topK is examined, so even a call with 0 blocks until indexing ends.
    contentRag_->waitForIndexing();
    std::vector<RAG::Document> documents;
    // A failed search becomes an empty list, so callers cannot tell it from a search without
    // matches.
    if (!topK)
        documents = contentRag_->search(query, 5).value_or(std::vector<RAG::Document>{});
    else if (*topK > 0)
        documents = contentRag_->search(query, *topK).value_or(std::vector<RAG::Document>{});
    std::vector<std::shared_ptr<ActionFlow>> out;
    // Keeps the order of the search results and drops documents that have no catalogue entry.
    for (const auto& document : documents)
        if (auto found = doc2Action_.find(document); found != doc2Action_.end())
            out.push_back(found->second);
    return out;
}

} // namespace kv::agent
