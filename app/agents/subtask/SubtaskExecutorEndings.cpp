// How the subtask loop ends early: the user disengaged, the planner could not be asked (token limit,
// cancellation, a model that fails, any other error), a program failed in a way that steers the loop,
// the same action repeated on an unchanged page, or a natural stop. Each sets the run's note and
// outcome and says in the chat what the user needs to know.

#include "app/agents/subtask/SubtaskExecutor.h"

#include "app/agents/subtask/SubtaskExecutorRun.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

namespace kv::app {

using agent::OutcomeType;

void SubtaskExecutor::disengage(Run& run) {
    post(std::string(disengagedMessage), parts_.isAsyncSubtask);
    if (parts_.services.writeRunStatus)
        parts_.services.writeRunStatus(run.sessionId, runStatusType, "steps",
                                       nlohmann::ordered_json{{run.key, "canceled"}});
    run.note = "user cancel";
    run.outcome->setResult(OutcomeType::canceled);
    run.outcome->addMessage("user cancel");
}

void SubtaskExecutor::planFailed(Run& run, const LLMError& error) {
    const auto& services = parts_.services;
    Logger::error(error.description());
    run.note = "server error";
    const std::string text =
        (services.errorMessage ? services.errorMessage(error) : error.text()) + " " + error.description();
    if (error.kind() == LLMError::Case::tokenLimit || text.find("token limit") != std::string::npos) {
        tokenLimitReached(run);
    } else if (text.find("cancelled") != std::string::npos) {
        run.outcome->setResult(OutcomeType::canceled);
        run.outcome->addMessage("Subtask execution was canceled by user.");
        writeStatus(run, {{"error", "canceled"}});
    } else if (error.kind() == LLMError::Case::modelFailure) {
        modelFailed(run, error);
    } else {
        run.outcome->setResult(OutcomeType::failure);
        run.outcome->addMessage("Sorry I cannot complete this task. Please try again later.");
        writeStatus(
            run, {{"failure", services.errorMessage ? services.errorMessage(error) : error.description()}});
    }
}

std::optional<SubtaskExecutor::Next> SubtaskExecutor::scriptFailed(Run& run, const std::string& message) {
    switch (classifyFailure(message)) {
    case ScriptFailureKind::userCancel:
        setIsRunning(false);
        run.note = "user cancel";
        run.outcome->setResult(OutcomeType::canceled);
        run.outcome->addMessage("user cancel");
        writeStatus(run, {{"steps", "canceled"}});
        return std::nullopt;
    case ScriptFailureKind::frameMismatch:
        Logger::info("Detected wrong AX element frame, switching to background mode to retry");
        post("Retrying...", parts_.isAsyncSubtask);
        writeStatus(run, {{"steps", "element_mismatch"}});
        mode_.store(ControlMode::background);
        return Next::iterate;
    case ScriptFailureKind::stepLimit:
        Logger::info("Reached max number of steps.");
        run.note = "timeout";
        writeStatus(run, {{"steps", "timeout"}});
        post("Reached max number of steps.", parts_.isAsyncSubtask);
        run.outcome->setResult(OutcomeType::timeout);
        run.outcome->addMessage("timeout");
        return Next::finish;
    case ScriptFailureKind::other:
        run.note = "fail";
        writeStatus(run, {{"steps", message}});
        run.outcome->setResult(OutcomeType::failure);
        run.outcome->addMessage(message);
        return std::nullopt;
    }
    return std::nullopt;
}

void SubtaskExecutor::tokenLimitReached(Run& run) {
    post(std::string(tokenLimitMessage), parts_.isAsyncSubtask);
    run.outcome->setResult(OutcomeType::failure);
    run.outcome->addMessage(std::string(tokenLimitMessage));
    writeStatus(run, {{"error", "token_limit_reached"}});
}

void SubtaskExecutor::noProgress(Run& run) {
    // Another try of the same action on the same page meets the same page: the chat says what failed,
    // and the outcome carries it to whoever asked for the subtask.
    const std::string message = run.repeats.stoppedMessage();
    post(message, parts_.isAsyncSubtask);
    run.note = std::string(noProgressNote);
    if (!run.trajectory.empty())
        run.trajectory.back().outcome = run.note;
    run.outcome->setResult(OutcomeType::failure);
    run.outcome->addMessage(message);
    writeStatus(run, {{"steps", "no_progress"}});
}

void SubtaskExecutor::modelFailed(Run& run, const LLMError& error) {
    // Asking the same model again meets the same refusal: the chat says why, with the way to the
    // model's settings, and the outcome tells the plan that no replanning helps.
    if (auto manager = actionManager())
        manager->appendChatItem(modelFailureItem(error));
    run.outcome->setResult(OutcomeType::failure);
    run.outcome->addMessage(std::string(modelFailureStatus));
    writeStatus(run, {{"failure", parts_.services.errorMessage ? parts_.services.errorMessage(error)
                                                               : error.description()}});
}

void SubtaskExecutor::naturalStop(Run& run) {
    setIsRunning(false);
    run.note = "natural stop";
    if (!run.trajectory.empty())
        run.trajectory.back().outcome = "natural stop";
}

} // namespace kv::app
