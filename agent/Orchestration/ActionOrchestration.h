#pragma once
// The model-driven front end to the catalogue of action flows: lists actions by keyword, retrieves
// the actions nearest to a query, asks a model for a step-by-step plan illustrated with catalogue
// examples, and asks a model for one call of a catalogue action, mapping the call back to its flow.
// The catalogue is an action prompt engineer, which must be given (initialize) before anything
// works. One instance serves one caller at a time.

#include "agent/ActionSpace/Flows/ActionFlow.h"
#include "agent/Orchestration/ActionPromptEngineer.h"
#include "llm/LLM.h"
#include "llm/ModelFactory.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

class ActionOrchestration {
public:
    using Messages = llm::LLM::Messages;
    using FlowPtr = std::shared_ptr<ActionFlow>;
    static constexpr int RELEVANT_RETRIEVAL_SIZE = 5;

    // Function calls are asked of llmType (llama3_70b_fast when absent); facades come from models.
    explicit ActionOrchestration(llm::ModelFactory models,
                                 std::optional<llm::LanguageModel> llmType = std::nullopt);

    void initialize(std::shared_ptr<ActionPromptEngineer> engineer);

    // A plan for the query from llama3_70b_fast, shown the nearest catalogue actions that have an
    // instruction as examples: the body of the reply's first fenced block, else the whole reply.
    std::optional<std::string> generatePlan(const std::string& query);
    std::optional<std::vector<FlowPtr>> relevantActions(const std::string& query, int topK);
    // The actions whose lower-cased description and instruction contain every lower-cased word of
    // the query, in catalogue order.
    std::vector<FlowPtr> keywordSearch(const std::string& query);
    // The call the model writes for the query, among the five actions that rank best against it by
    // camel-case word overlap, with the flow it calls; none when the model fails, writes no call,
    // or calls an action it was not offered.
    std::optional<std::pair<std::string, FlowPtr>>
    generateFunctionCall(const std::string& query, const std::optional<Messages>& history);

    // The catalogue actions ranked against the query; ids repeated among them keep one entry
    // (holding the lower-ranked flow).
    std::vector<FlowPtr> rankActions(const std::string& query) const;
    // The id between "action_" and the next "(" of the first call in the code.
    static std::optional<std::string> extractActionId(const std::string& code);

    const llm::LanguageModel& llmType() const { return llmType_; }
    // Id to description of every action offered to the model so far.
    std::map<std::string, std::string> topK() const;
    void setTopK(std::map<std::string, std::string> topK);

    class SyntaxChecker;

private:
    std::shared_ptr<ActionPromptEngineer> requireEngineer() const;

    llm::ModelFactory models_;
    llm::LanguageModel llmType_;
    std::shared_ptr<ActionPromptEngineer> actionEngineer_;
    mutable std::mutex topKMutex_;
    std::map<std::string, std::string> topK_;
};

} // namespace kv::agent
