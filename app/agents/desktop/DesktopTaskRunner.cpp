/*
 * Turns queued desktop tasks into runs of one agent on a serial worker. Each job checks its
 * cancellation, opens the desktop, gets the agent, runs the instruction or debug program and hands
 * the outcome to the callback. A stop goes through the job's token, which disengages the agent
 * while the job is in progress.
 */
#include "app/agents/desktop/DesktopTaskRunner.h"

#include "agent/Utilities/FileProcessor.h"
#include "agent/Utilities/ResultManager.h"
#include "app/services/Logger.h"

#include <algorithm>

namespace kv::app {

namespace {

std::shared_ptr<agent::OutcomeV2> runDebugProgram(agent::Agent& agent, const std::string& program) {
    // The result files go to the agent's cache folder, named after the run unless something gave the
    // runs a title.
    if (const auto folder = agent::FileProcessor::shared().cacheDirectory())
        agent::createDirectoryIfNeeded(*folder);
    // Testing and setting the title under one lock keeps another holder of that lock from setting
    // it in between. Spaces become underscores: a formatted date of "a b" gives "debug_a_b".
    agent::ResultManager::shared().withLock([](agent::ResultManager& results) {
        if (results.title.empty()) {
            results.title = "debug_" + results.formattedDate;
            std::ranges::replace(results.title, ' ', '_');
        }
    });
    return agent.runCode(program, nullptr, std::nullopt, true).second;
}

} // namespace

DesktopTaskRunner::DesktopTaskRunner(DesktopTaskRunnerParts parts)
    : parts_(std::move(parts)), queue_({.kind = platform::WorkQueue::Kind::serial, .name = "kv-desktop"}) {
    if (!parts_.agent)
        parts_.agent = []() -> agent::Agent& { return agent::sharedAgent(); };
}

void DesktopTaskRunner::run(DesktopTask task, DesktopTaskDone done) {
    // The job gets its own copy of the parts, so it reads no member of the runner while it works.
    queue_.post([parts = parts_, task = std::move(task),
                 done = std::move(done)](const platform::CancellationToken& token) {
        // A job whose token is already cancelled ends before the desktop is opened, and its
        // callback still gets an outcome.
        if (token.isCancelled())
            return done(
                agent::OutcomeV2::make(agent::OutcomeType::canceled, {"The desktop task was stopped."}));
        if (!parts.openDesktop || !parts.openDesktop())
            return done(agent::OutcomeV2::make(agent::OutcomeType::failure,
                                               {"The agents' desktop could not be opened."}));
        // The agent may exist only once the desktop is open, so it is asked for after openDesktop
        // has returned true.
        agent::Agent& runner = parts.agent();
        // A stop of the runner reaches the agent as the user's takeover does.
        platform::CancellationCallback stopping(token, [&runner] { runner.disengage(); });
        std::shared_ptr<agent::OutcomeV2> outcome;
        if (task.form == DesktopTaskForm::debugProgram) {
            Logger::info("desktop debug run: " + task.instruction);
            outcome = runDebugProgram(runner, task.instruction);
        } else {
            Logger::info("desktop task (" + agent::rawValue(task.agentType) + "): " + task.instruction);
            outcome = runner.runInstruction(task.instruction, task.maxSteps, task.agentType);
        }
        // A run that gives no outcome is reported as a failure, so the callback need not expect
        // null from it.
        done(outcome ? outcome : agent::OutcomeV2::make(agent::OutcomeType::failure));
    });
}

// Cancelling only signals the tokens; the outcome still arrives through each job's callback.
void DesktopTaskRunner::stop() {
    queue_.cancelAll();
}

// The match is on the exact raw value, and a known agent type other than these two gives none as
// well.
std::optional<agent::AgentType> desktopAgentType(const std::string& name) {
    const auto type = agent::agentTypeFromRawValue(name);
    if (type == agent::AgentType::Orvane || type == agent::AgentType::Orvane0)
        return type;
    return std::nullopt;
}

} // namespace kv::app
