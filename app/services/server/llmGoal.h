#pragma once
// The purpose a model or planner request names in its "goal" field; the wire text equals the case name.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kv::app {

enum class llmGoal {
    controller_set_slider,
    controller_ask,
    controller_htmlGrounding,
    orvane_system1_planner,
    orvane_system2_planner,
    orvane_task_verification,
    orvane1_high_level_plan,
    orvane1_subtask_plan,
    orvane1_high_level_ask,
    orvane1_task_verification,
    orvane1_subtask_verification,
    orvane1p5_subtask_plan,
    anthropic_computer_use,
    openai_computer_use,
    rephrase_plan,
    testing,
    verification
};

inline constexpr std::size_t llmGoalCount = 17;

std::string_view toString(llmGoal goal);
// Exact match of a raw value; anything else is absent.
std::optional<llmGoal> llmGoalFromString(std::string_view rawValue);

} // namespace kv::app
