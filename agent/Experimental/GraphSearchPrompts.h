#pragma once
// The system prompts of the graph-search agent's planner and executor. Placeholders are bare words
// that the planner replaces: TASK_DESCRIPTION and RETRIEVED_KNOWLEDGE.

#include <string>

namespace kv::agent::graphSearchPrompts {

// The planning prompts: the plan as a linear chain of steps, or as a directed acyclic graph.
const std::string& chainPlanner();
const std::string& graphPlanner();
// A step-by-step plan without an output format.
const std::string& planWriter();
// A written plan turned into the graph form.
const std::string& planToGraph();
// A subtask's trajectory summarised into its correct grounded actions.
const std::string& subtaskSummarization();
// A whole task's trajectory reflected on for later tasks.
const std::string& lifelongReflection();
// The executor's reflection on the trajectory of the current subtask.
const std::string& executorReflection();

} // namespace kv::agent::graphSearchPrompts
