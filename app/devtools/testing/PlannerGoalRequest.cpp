/*
 * Fills a planner request in which just the goal and the query vary; the other values are fixed
 * for the panel's row.
 */
#include "app/devtools/testing/PlannerGoalRequest.h"

namespace kv::app {

PlannerRequest plannerGoalRequest(llmGoal goal, const std::string& query) {
    PlannerRequest request;
    request.goal = goal;
    request.agentType = AgentType::S0Planner;
    request.thinkingBudget = -1;
    // The same text goes into both fields, and an empty query is passed on as it is.
    request.query = query;
    request.userInput = query;
    request.context = "";
    request.replanInfo = nlohmann::ordered_json::object();
    request.allowSubtasks = false;
    request.enableKnowledgeRetrieval = true;
    request.firstRequest = false;
    request.previousSessionId = plannerGoalPreviousSessionId;
    return request;
}

} // namespace kv::app
