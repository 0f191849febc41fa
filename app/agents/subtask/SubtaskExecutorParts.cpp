// The creators' table: each creator of a subtask executor fixes its mode, agent type and step budget.

#include "app/agents/subtask/SubtaskExecutor.h"

namespace kv::app {

// Picks the starting settings by who asks for the executor, with a tolerance of 1 in each case. A
// plan's subtask carries on the runner's count, so one created at step 12 of 30 starts at 12,
// while the other creators start at 0. A field that a case does not assign, such as the planning
// limit of a session's executor, keeps the default it has in the struct.
SubtaskExecutorParts SubtaskExecutorParts::forCreator(SubtaskCreator creator,
                                                      const SubtaskCreatorState& state) {
    SubtaskExecutorParts parts;
    parts.tolerance = 1;
    switch (creator) {
    case SubtaskCreator::sessionBackgroundOrvane:
    case SubtaskCreator::sessionS1Worker:
        parts.mode =
            creator == SubtaskCreator::sessionBackgroundOrvane ? ControlMode::background : state.mode;
        parts.agentType = AgentType::S0Worker;
        parts.step = 0;
        parts.maxSteps = state.sessionMaxSteps;
        break;
    case SubtaskCreator::planSubtask:
        parts.mode = state.mode;
        parts.agentType = AgentType::S1Worker;
        parts.step = state.runnerStep;
        parts.maxSteps = state.runnerMaxSteps;
        parts.maxSubtaskPlanningIterations = state.runnerMaxSubtaskPlanningIterations;
        break;
    case SubtaskCreator::planAsyncSubtask:
        parts.mode = ControlMode::background;
        parts.agentType = AgentType::S1Worker;
        parts.step = 0;
        parts.maxSteps = 30;
        parts.isAsyncSubtask = true;
        break;
    }
    return parts;
}

} // namespace kv::app
