#include "app/agents/desktop/DesktopTaskRunner.h"

#include "app/services/Logger.h"

namespace kv::app {

DesktopTaskRunner::DesktopTaskRunner(DesktopTaskRunnerParts parts)
    : parts_(std::move(parts)), queue_({.kind = platform::WorkQueue::Kind::serial, .name = "kv-desktop"}) {
    if (!parts_.agent)
        parts_.agent = []() -> agent::Agent& { return agent::sharedAgent(); };
}

void DesktopTaskRunner::run(DesktopTask task, DesktopTaskDone done) {
    queue_.post([parts = parts_, task = std::move(task),
                 done = std::move(done)](const platform::CancellationToken& token) {
        if (token.isCancelled())
            return done(
                agent::OutcomeV2::make(agent::OutcomeType::canceled, {"The desktop task was stopped."}));
        if (!parts.openDesktop || !parts.openDesktop())
            return done(agent::OutcomeV2::make(agent::OutcomeType::failure,
                                               {"The agents' desktop could not be opened."}));
        agent::Agent& runner = parts.agent();
        // A stop of the runner reaches the agent as the user's takeover does.
        platform::CancellationCallback stopping(token, [&runner] { runner.disengage(); });
        Logger::info("desktop task (" + agent::rawValue(task.agentType) + "): " + task.instruction);
        auto outcome = runner.runInstruction(task.instruction, task.maxSteps, task.agentType);
        done(outcome ? outcome : agent::OutcomeV2::make(agent::OutcomeType::failure));
    });
}

void DesktopTaskRunner::stop() {
    queue_.cancelAll();
}

std::optional<agent::AgentType> desktopAgentType(const std::string& name) {
    const auto type = agent::agentTypeFromRawValue(name);
    if (type == agent::AgentType::Orvane || type == agent::AgentType::Orvane0)
        return type;
    return std::nullopt;
}

} // namespace kv::app
