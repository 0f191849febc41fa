#pragma once
// The subtask executor behind the plan runner's subtasks: for each subtask (blocking on the run's
// own tab, or asynchronous in a sub-tab) a SubtaskExecutor made by the creators' rule for plan
// subtasks, on the tab's services, runs one loop with a single attempt. The executor's record of a
// failed subtask is handed back for the runner's history.

#include "app/agents/planner/BrowserPlanSubtaskHost.h"
#include "app/agents/subtask/SubtaskExecutor.h"
#include "app/control/perception/VisionSensor.h"

#include <memory>

namespace kv::agent {
class AgentEnvironment;
}

namespace kv::app {

struct PlanSubtaskExecutorParts {
    // The back-end, settings and user members (SubtaskServices::of and the settings readers); the tab
    // members are filled per tab.
    SubtaskServices services;
    // The verifier of a subtask run in a tab with its conversation; absent: services.verify for all.
    std::function<std::function<ServerResult<VerificationResult>(const VerificationRequest&)>(
        const std::shared_ptr<BrowserTab>& tab, const std::shared_ptr<ActionManager>& conversation)>
        verifierFor;
    std::shared_ptr<const agent::AgentEnvironment> environment;
    // The question of `ask` in the executor's runners.
    System2Chat chat;
    VisionServices vision;
    std::shared_ptr<platform::Clock> clock;
};

TabSubtaskExecutor makePlanSubtaskExecutor(PlanSubtaskExecutorParts parts);

// The executor's failed-subtask record carried in an outcome's return value, if it holds one.
std::optional<SubtaskOutcome> failedSubtaskOf(const agent::OutcomeV2& outcome);

} // namespace kv::app
