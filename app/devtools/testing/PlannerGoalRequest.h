#pragma once
// The planner-goal row: the four goals of its menu, in menu order, and the planner request it sends
// for a goal and the query field's text.

#include "app/services/server/KevoltaServer.h"
#include "app/services/server/llmGoal.h"

#include <array>
#include <string>

namespace kv::app {

inline constexpr std::array<llmGoal, 4> plannerGoalChoices = {
    llmGoal::orvane1_high_level_plan,
    llmGoal::orvane1_subtask_plan,
    llmGoal::orvane_system1_planner,
    llmGoal::orvane_system2_planner,
};

// The session id the row always names as the previous one.
inline constexpr const char* plannerGoalPreviousSessionId = "123";

PlannerRequest plannerGoalRequest(llmGoal goal, const std::string& query);

} // namespace kv::app
