#pragma once
// The graph-search agent's high-level planner: asks the chat model for a plan of the task (a chain
// or a graph of subtasks) and hands it on as an ordered queue, enriching the planning prompt on the
// first turn with the most similar stored task experience (and, when switched on, knowledge
// retrieved for the task). It also writes the summaries that the knowledge folder stores: how a
// subtask was done, and a reflection on a whole task.
//
// The conversations persist: a later planning turn sends the whole earlier exchange plus the new
// observation with the failure feedback. A planner is used by one thread at a time; every
// operation returns empty results at once while the agent is cancelling.

#include "agent/Experimental/GraphSearchServices.h"
#include "agent/Experimental/GroundingAgent.h"
#include "agent/Experimental/KnowledgeBase.h"
#include "agent/Experimental/LMMAgent.h"
#include "agent/Experimental/Option.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

class Agent;

struct PlannerOptions {
    enum class PlanDependencyStructure { line, dag };

    // Where retrieve_knowledge finds knowledge: "llm", "perplexica" (no search is made) or another.
    std::string searchEngine = "llm";
    // The knowledge folder, relative to the cache folder.
    std::string directory = "Orvane/kb";
    PlanDependencyStructure dependencyStructure = PlanDependencyStructure::line;
    bool useWebRetrieval = false;
    bool useKnowledgeFusion = false;
};
using PlanDependencyStructure = PlannerOptions::PlanDependencyStructure;
// "line" or "dag".
std::string rawValue(PlanDependencyStructure structure);

// Prompt × 0.005 / 1000 + completion × 0.015 / 1000.
double goalPlanCost(double promptTokens, double completionTokens);

class Planner {
public:
    Planner(Agent& agent, GraphSearchServices services, std::shared_ptr<GroundingAgent> groundingAgent,
            PlannerOptions options = {});
    virtual ~Planner() = default;
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // The planning information ("search_query", "dag", "num_input_tokens_plan",
    // "num_output_tokens_plan", "goal_plan_cost") and the subtasks. observation: "accessibility_tree"
    // and "screenshot" (base-64 image) texts.
    virtual std::pair<InfoDictionary, std::vector<Option>>
    get_action_queue(const std::string& instruction, const InfoDictionary& observation,
                     const std::string& failureFeedback);
    virtual std::string generate_subtask_summarization(const std::string& trajectory);
    virtual std::string generate_lifelong_learning_reflection(const std::string& trajectory);
    // The stored task most similar to the query and its reflection, or ("None", "None").
    virtual SimilarEntry retrieve_most_similar_knowledge(const std::string& query);
    virtual std::string knowledge_fusion(const std::string& webKnowledge, const std::string& similarTask,
                                         const std::string& similarExperience);
    // (search query, knowledge) for the instruction, formulated and fetched once per instruction.
    std::pair<std::string, std::string> retrieve_knowledge(const std::string& instruction);

    std::string search_query;
    LMMAgent generator_agent;
    LMMAgent dag_translator_agent;
    LMMAgent dag_planner;
    LMMAgent lifelong_learning_agent;
    LMMAgent subtask_summarization_agent;
    LMMAgent rag_agent;
    std::shared_ptr<GroundingAgent> groundingAgent;
    std::vector<std::string> planner_history;
    int turn_count = 0;
    const PlannerOptions options;

    const KnowledgeBase& knowledgeBase() const { return knowledge_; }

private:
    bool cancelled() const;
    std::string ask(LMMAgent& conversation, const std::string& timeLabel);
    void print(std::string_view line) const { printLine(services_, line); }
    std::string formulateQuery(const std::string& instruction);

    Agent& agent_;
    GraphSearchServices services_;
    KnowledgeBase knowledge_;
};

} // namespace kv::agent
