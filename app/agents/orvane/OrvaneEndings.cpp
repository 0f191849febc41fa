// How a run of Orvane ends before its end-of-run sequence: a failed planning request (retried or
// not), a natural stop with or without code run, the same action repeated on an unchanged page, the
// step limit, and a Stop.

#include "app/agents/orvane/Orvane.h"

#include "app/agents/orvane/OrvaneRun.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

namespace kv::app {

// Returns the index of the step to try next, or nullopt to end the run. The error is recorded
// before the switch, so the count read below includes it. The status is "fail" unless a case sets
// a more exact one.
Orvane::Next Orvane::planningFailed(Run& run, const LLMError& error, int index) {
    const std::string text = error.description();
    errorHandler_.record(text);
    reportMetric("system2 chatAsync error:" + text);
    run.status = "fail";
    Logger::error("ERROR: " + text);

    switch (error.kind()) {
    case LLMError::Case::networkError:
        // Network retries leave lastRegularStep alone. With a value of 4, failures at steps 4 and
        // 5 are retried and one at step 6 ends the run.
        if (index == run.lastRegularStep + 2) {
            addMessage("cannot connect to internet, exiting", DebugOutputItemKind::regular);
            return std::nullopt;
        }
        addMessage("network is unreachable, retrying...", DebugOutputItemKind::regular);
        if (index >= Run::lastStep)
            return std::nullopt;
        return index + 1;
    case LLMError::Case::modelFailure:
        // Asking the same model again meets the same refusal: the run ends with the cause.
        run.status = modelFailureStatus;
        if (auto manager = actionManager())
            manager->appendChatItem(modelFailureItem(error));
        return std::nullopt;
    case LLMError::Case::tokenLimit:
        run.status = "tokenLimit";
        addMessage(error.text().empty() ? text : error.text(), DebugOutputItemKind::regular);
        return std::nullopt;
    default:
        addMessage("Oops.", DebugOutputItemKind::regular);
        // The third identical error text in a row ends the run; a different text starts again at
        // 1.
        if (errorHandler_.count() > 2 || index >= Run::lastStep)
            return std::nullopt;
        // Moving the mark to the retried step gives later network errors their full allowance from
        // there.
        run.lastRegularStep = index + 1;
        return index + 1;
    }
}

void Orvane::naturalStopWithoutExecution(Run& run, Step& step) {
    setIsRunning(false);
    run.status = "natural stop";
    const PartialState state = step.state.get();
    // The key is taken before the push, so it equals the new transition's index: with two
    // transitions stored, the entries go under "2".
    run.states[std::to_string(run.trajectory.size())] = step.entries;
    run.trajectory.push_back(Transition{state, "", "natural stop", ""});
    writeStatus("execution_outcome", "natural_stop");
    if (shared_->services.reportStatus)
        reportWithScreenshot("transition", {{"response", "natural stop"}});
}

void Orvane::naturalStopAfterExecution(Run& run, Step& step, const std::string& annotated) {
    setIsRunning(false);
    writeStatus("execution_outcome", "natural_stop");
    // Only a success becomes a natural stop. If the code failed, its status stays and goes into
    // the transition.
    if (run.status == "success")
        run.status = "natural stop";
    const PartialState state = step.state.get();
    run.states[std::to_string(run.trajectory.size())] = step.entries;
    run.trajectory.push_back(Transition{state, annotated, run.status, ""});
    reportMetric("system2:natural stop");
}

// Each call feeds the guard, even when it returns false. True means the run must end, and the
// status set here makes the end-of-run sequence skip the report and the verifier.
bool Orvane::wentNowhere(Run& run, const Step& step, const std::string& annotated,
                         const std::string& failure) {
    if (!run.repeats.record(annotated, pageState(step), failure))
        return false;
    addMessage(run.repeats.stoppedMessage(), DebugOutputItemKind::regular);
    writeStatus("execution_outcome", "no_progress");
    reportMetric("system2 outcome:no progress");
    run.status = noProgressStatus;
    return true;
}

void Orvane::stepLimitReached(Run& run, const std::string& annotated, const std::string& failure) {
    // A last step that failed keeps its own status, so the run's result follows that failure and
    // not the time-out.
    if (run.status == "success")
        run.status = "timeout";
    addMessage("The task stopped: it was not done after " + std::to_string(maxSteps) +
                   " steps. The last step: \"" + actionForChat(annotated) + "\"" +
                   (failure.empty() ? std::string(".") : " failed: " + failure),
               DebugOutputItemKind::regular);
    writeStatus("execution_outcome", "timeout");
    reportMetric("system2 outcome:exhaust maxSteps");
    reportMetric("system2 planning steps:" + std::to_string(Run::lastStep));
}

void Orvane::cancelled(Run& run) {
    addMessage("Okay, I’ll stop now.", DebugOutputItemKind::regular);
    writeStatus("execution_outcome", "user_cancel");
    // This status makes the run return canceled, and the verifier's verdict cannot replace it.
    run.status = "user cancel";
}

} // namespace kv::app
