#pragma once
// Runs a task on the desktop with the shared agent's loops: the graph-search agent (Orvane) or the
// desktop planner runner (Orvane0). The agents' desktop is opened first, which makes the shared
// agent over it with the user's model configuration. Tasks run one at a time, in order, on the
// runner's own worker: the shared agent has one run state. Stopping the runner (or destroying it)
// disengages a task that is running.
//
// The external command channel ("desktop_task") and the Testing panel start tasks here; debug runs
// of a program come from the Testing panel only.

#include "agent/ActionSpace/Agent.h"
#include "agent/Core/OutcomeV2.h"
#include "platform/core/WorkQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

// What a task's text is.
enum class DesktopTaskForm {
    // An instruction, which the loop of the task's type plans and carries out.
    instruction,
    // An action program, run once on the agent as a debug run: limited to 60 seconds, and each
    // primitive's outcome kept in a numbered result file of the agent's cache folder that holds the
    // screen at that step. The agent type and step limit play no part.
    debugProgram,
};

struct DesktopTask {
    // The instruction, or the program of a debug run.
    std::string instruction;
    // None: the agent's own step limit.
    std::optional<int> maxSteps;
    agent::AgentType agentType = agent::AgentType::Orvane0;
    DesktopTaskForm form = DesktopTaskForm::instruction;
};

// The outcome of a task; called on the runner's worker.
using DesktopTaskDone = std::function<void(std::shared_ptr<agent::OutcomeV2>)>;

struct DesktopTaskRunnerParts {
    // Opens the agents' desktop (and with it the shared agent); false when it cannot be opened. Called
    // on the runner's worker.
    std::function<bool()> openDesktop;
    // The agent that runs the tasks once the desktop is open (the shared agent when unset).
    std::function<agent::Agent&()> agent;
};

class DesktopTaskRunner {
public:
    explicit DesktopTaskRunner(DesktopTaskRunnerParts parts);

    // Queues the task. The desktop not opening, or a task type that runs no loop, is a failure outcome
    // with a message.
    void run(DesktopTask task, DesktopTaskDone done);
    // Disengages the running task and every queued one.
    void stop();

private:
    DesktopTaskRunnerParts parts_;
    platform::WorkQueue queue_;
};

// A task type as the channel names it: the raw value "Orvane" or "Orvane0" (others run no loop).
std::optional<agent::AgentType> desktopAgentType(const std::string& name);

} // namespace kv::app
