#pragma once
// The graph-search agent's subtask executor: for the current subtask and screen it asks the chat
// model for the next piece of action code, showing it the accessibility table, the clipboard, the
// open applications and the screenshot. From a subtask's second turn on a reflection agent first
// comments on the trajectory so far; on the first turn the experience of the most similar stored
// subtask can be added. reset() starts the next subtask with fresh conversations.

#include "agent/Experimental/GraphSearchServices.h"
#include "agent/Experimental/GroundingAgent.h"
#include "agent/Experimental/KnowledgeBase.h"
#include "agent/Experimental/LMMAgent.h"
#include "agent/Experimental/Option.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

class Agent;

struct ExecutorOptions {
    std::string searchEngine = "perplexica"; // kept, not consulted
    bool enableReflection = true;
    bool useSubtaskExperience = false;
    std::string experimentType = "osworld"; // kept, not consulted
    std::string directory = "Orvane/kb";
};

// The plan code when a reply holds none.
inline constexpr const char* defaultPlanCode = "```Swift\nWait(waitTime: 5)```";
// The cost rates per token: input 0.000005 and output 15 × 0.000001 (one unit in the last place
// below the double nearest to 0.000015).
inline constexpr double executorInputRate = 0.000005;
inline constexpr double executorOutputRate = 15 * 0.000001;

class Executor {
public:
    Executor(Agent& agent, GraphSearchServices services, std::shared_ptr<GroundingAgent> groundingAgent,
             ExecutorOptions options = {});
    virtual ~Executor() = default;
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Fresh generator, reflection and knowledge conversations; turn 0, empty history.
    virtual void reset();
    // (executor_info, plan code). executor_info: "current_subtask", "current_subtask_info",
    // "executor_plan", "linearized_accessibility_tree", "plan_code", "reflection",
    // "num_input_tokens_executor", "num_output_tokens_executor", "executor_cost". Only the names of
    // the future and finished subtasks are read. While the agent is cancelling: ({}, "").
    virtual std::pair<InfoDictionary, std::string>
    generateNextAction(const std::string& instruction, const std::string& searchQuery,
                       const std::string& subtask, const std::string& subtaskInfo,
                       const std::vector<Option>& futureTasks, const std::vector<Option>& doneTasks,
                       const InfoDictionary& observation);
    // The stored subtask most similar to the query and its experience, or ("None", "None").
    virtual SimilarEntry retrieve_similar_subtask_experience(const std::string& query);

    std::shared_ptr<GroundingAgent> groundingAgent;
    const ExecutorOptions options;
    std::optional<LMMAgent> generator_agent;
    std::optional<LMMAgent> reflection_agent;
    std::optional<LMMAgent> rag_agent;
    int64_t turn_count = 0;
    std::vector<std::string> planner_history;
    double cost_this_turn = 0;
    std::vector<std::string> tree_inputs;
    std::vector<std::string> active_apps;

private:
    bool cancelled() const;
    void print(std::string_view line) const { printLine(services_, line); }
    std::string ask(LMMAgent& conversation, const std::string& timeLabel);
    void prepareFirstTurn(std::string instruction, const std::string& searchQuery, const std::string& subtask,
                          const std::string& subtaskInfo, const std::vector<Option>& futureTasks,
                          const std::vector<Option>& doneTasks);
    std::string reflect(const std::string& subtask, const std::string& subtaskInfo);

    Agent& agent_;
    GraphSearchServices services_;
    KnowledgeBase knowledge_;
};

} // namespace kv::agent
