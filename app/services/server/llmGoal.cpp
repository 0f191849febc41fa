/*
 * Converts goals to their wire text and back through one table indexed by the enum value.
 * toString() indexes it directly, and llmGoalFromString() searches it and casts the position found
 * back to a goal.
 */
#include "app/services/server/llmGoal.h"

#include <array>

namespace kv::app {
namespace {

// The order must match the enum: controller_htmlGrounding has value 2 and so must be the third
// entry. More entries than llmGoalCount don't compile, but fewer do and leave empty texts at the
// end, so a new goal needs the enum, the count and this table changed together.
constexpr std::array<std::string_view, llmGoalCount> rawValues = {"controller_set_slider",
                                                                  "controller_ask",
                                                                  "controller_htmlGrounding",
                                                                  "orvane_system1_planner",
                                                                  "orvane_system2_planner",
                                                                  "orvane_task_verification",
                                                                  "orvane1_high_level_plan",
                                                                  "orvane1_subtask_plan",
                                                                  "orvane1_high_level_ask",
                                                                  "orvane1_task_verification",
                                                                  "orvane1_subtask_verification",
                                                                  "orvane1p5_subtask_plan",
                                                                  "anthropic_computer_use",
                                                                  "openai_computer_use",
                                                                  "rephrase_plan",
                                                                  "testing",
                                                                  "verification"};

} // namespace

std::string_view toString(llmGoal goal) {
    // at() throws std::out_of_range for a value cast from outside 0 to 16.
    return rawValues.at(static_cast<std::size_t>(goal));
}

std::optional<llmGoal> llmGoalFromString(std::string_view rawValue) {
    // "testing" is found at position 15, which is llmGoal::testing.
    for (std::size_t i = 0; i < rawValues.size(); ++i)
        if (rawValues[i] == rawValue)
            return static_cast<llmGoal>(i);
    return std::nullopt;
}

} // namespace kv::app
