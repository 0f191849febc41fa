#pragma once
// Decides which kinds of context a user query needs, by asking a language model with the selection
// blocks of the registered prompt engineers (and, with an advisor, worked examples), then gathers
// the contexts of the chosen kinds from their engineers in parallel, each on a thread of the
// selector's work queue.
// Registration and selection on one selector must not overlap.

#include "agent/Orchestration/OrchestrationAdvisor.h"
#include "agent/Orchestration/PromptEngineer.h"
#include "llm/LLM.h"
#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::llm {
class ModelFactory;
}

namespace kv::agent {

class ContextSelector {
public:
    using Messages = llm::LLM::Messages;

    // Asks baseModel (a hosted model facade).
    explicit ContextSelector(std::shared_ptr<llm::LLM> baseModel);
    // Asks llmType (llama3_70b_fast when absent) in the remote mode.
    ContextSelector(const llm::ModelFactory& models,
                    std::optional<llm::LanguageModel> llmType = std::nullopt);

    ContextSelector& setAdvisor(std::shared_ptr<OrchestrationAdvisor> advisor);
    // Replaces an engineer of the same type.
    ContextSelector& addEngineer(std::shared_ptr<PromptEngineer> engineer);
    std::shared_ptr<PromptEngineer> engineer(AgentType type) const;
    void setActive(AgentType type, bool isActive);

    // The contexts of the wanted types (decided by the model when types is absent) from the active
    // engineers, in the order they complete. Cancelling the token ends the wait at once with what has
    // arrived so far; an engineer that starts after that gives nothing.
    std::vector<AgentContext> selectContexts(const std::string& query, const std::optional<Messages>& history,
                                             const std::optional<std::vector<AgentType>>& types,
                                             const platform::CancellationToken& cancellation = {});
    // The registered types (active or not, in type order) whose lower-cased raw value the model's
    // lower-cased reply contains; empty when the model fails.
    std::vector<AgentType> decideContextTypes(const std::string& query,
                                              const std::optional<Messages>& history);

    const std::vector<std::string>& retrievedResult() const { return retrievedResult_; }
    const std::string& prompt() const { return prompt_; }

private:
    std::vector<std::string> selectionBlocks(const std::string& query);

    std::shared_ptr<llm::LLM> baseModel_;
    std::mutex modelMutex_; // a facade serves one thread at a time
    std::map<AgentType, std::shared_ptr<PromptEngineer>> engineers_;
    std::shared_ptr<OrchestrationAdvisor> advisor_;
    std::vector<std::string> retrievedResult_;
    std::string prompt_;
    struct Gathering;
    // Last: joins the gathering jobs (their tokens cancelled) before the members above go.
    platform::WorkQueue gatherers_{{.kind = platform::WorkQueue::Kind::dedicated, .name = "kv-context"}};
};

// The context-selection prompt; examples absent leaves out the "EXAMPLES: " part.
std::string orchestrationPrompt(const std::string& query, const std::optional<std::string>& examples,
                                const std::string& contexts);

} // namespace kv::agent
