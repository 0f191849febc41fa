// Running one planned program of the subtask loop and recording what came of it in the trajectory
// and the two histories; a program that returns a value is then judged by the verifier, whose
// failures are retried within the run's tolerance.

#include "app/agents/subtask/SubtaskExecutor.h"

#include "agent/Core/ValueText.h"
#include "app/agents/records/FailedStepOutcome.h"
#include "app/agents/records/SubtaskOutcome.h"
#include "app/agents/runners/ScriptValueBridge.h"
#include "app/agents/subtask/SubtaskExecutorRun.h"
#include "app/services/Logger.h"

namespace kv::app {

using agent::OutcomeType;

namespace {

// Carries a planned program through execution, recording and judgement, with the Run as the shared
// state. runStep executes the code, lets recordStep add a transition and a block to both
// histories, and answers with what the loop does next: plan again, verify or finish. verifyStep
// follows only for a program that returns a value, and reads the outcome and the verifier's
// history that recordStep has just written. The step count, the mode and the error handler belong
// to the executor itself.
agent::Value subtaskOutcomeValue(const SubtaskOutcome& outcome) {
    agent::Dictionary dictionary;
    const auto json = outcome.toJson();
    for (const auto& [key, value] : json.items())
        dictionary.set(agent::Dictionary::Key(key), agent::Value(value.get<std::string>()));
    return agent::Value(std::move(dictionary));
}

// A nil value becomes the empty alternative of the variant, and other values go through the script
// bridge.
VerifierReturnValue verifierValue(const agent::Value& value) {
    if (value.isNil())
        return std::monostate{};
    return scriptValueOf(value);
}

} // namespace

// Runs the program once and decides how the loop goes on. Each return of Next::finish follows a
// call that has recorded why the run ends, except where scriptFailed has made the decision.
SubtaskExecutor::Next SubtaskExecutor::runStep(Run& run, int iteration) {
    const SubtaskScriptResult result = runScript(run);
    // Stored before any check, so the steps a script used count against the budget even when it
    // failed or was stopped.
    step_.store(result.step);

    if (tabAgentStopped()) {
        Logger::debug("User disengaged.");
        disengage(run);
        return Next::finish;
    }

    const auto pause = actionPause(adminInt("adminActionWaitMicroseconds"));
    // A wait of zero skips the sleep altogether. The sleep takes the run's token along.
    if (pause.count() > 0) {
        parts_.services.clock->sleep(pause, parts_.token);
        Logger::debug("Waited for " + std::to_string(pause.count()) + " after action.");
    }

    // What the model reads back about the step; a failure names what failed.
    std::optional<std::string> failure;
    if (result.result) {
        run.outcome->setResult(OutcomeType::success);
        run.note = "success";
        Logger::info("action successful, continue.");
        if (!result.result->isNil())
            Logger::info("Subtask code return value: " + agent::description(*result.result));
    } else {
        const std::string& message = result.result.error();
        // A value from scriptFailed leaves before recordStep, so this path adds no step of its
        // own. A frame mismatch, for example, is retried without a block in the histories.
        if (const auto next = scriptFailed(run, message))
            return *next;
        // Only an unclassified failure gets its own text for the histories. In the remaining cases
        // recordStep falls back to the short note.
        if (classifyFailure(message) == ScriptFailureKind::other)
            failure = failedStepOutcome(message);
    }
    recordStep(run, iteration, result, failure);

    // A returning program is judged by the verifier, whose retries have their own bound.
    if (hasReturnStatement(run.code)) {
        Logger::info("Code has return.");
        return Next::verify;
    }
    // The guard compares the action, the page and the error text, and the third identical try in a
    // row ends the run. The page is the one seen before the script ran, so a change shows up only
    // in the next iteration.
    if (run.repeats.record(run.resolvedCode, run.page,
                           result.result ? std::string() : result.result.error())) {
        noProgress(run);
        return Next::finish;
    }
    return Next::iterate;
}

SubtaskScriptResult SubtaskExecutor::runScript(const Run& run) {
    auto& services = parts_.services;
    const auto url = parts_.hasTab && services.tabURL ? services.tabURL() : std::nullopt;
    // The address must end in exactly ".pdf". Such a page is run in the foreground for this script
    // only, and mode_ itself stays as it was.
    const bool pdf = url && url->ends_with(".pdf");
    SubtaskScriptRun scriptRun;
    scriptRun.code = run.code;
    scriptRun.accessibilityMapping = run.accessibility;
    scriptRun.visionMapping = run.vision;
    scriptRun.mode = pdf ? ControlMode::foreground : mode_.load();
    scriptRun.stateIsPDF = pdf;
    scriptRun.step = step_.load();
    scriptRun.maxSteps = parts_.maxSteps;
    // Without a runner the step count goes back unchanged, so the failure uses up no budget.
    if (!services.runScript)
        return SubtaskScriptResult{std::unexpected(std::string("no script runner")), scriptRun.step};
    return services.runScript(scriptRun);
}

void SubtaskExecutor::recordStep(Run& run, int iteration, const SubtaskScriptResult& result,
                                 const std::optional<std::string>& failure) {
    Transition transition;
    // get() waits for the task that startStepState posted and leaves the future invalid, so the
    // state can be collected once per iteration. A later call would record an empty one.
    transition.state = run.stepState.valid() ? run.stepState.get() : PartialState{};
    transition.action = run.resolvedCode;
    // The transition keeps the short note, such as "fail", while the histories below get the
    // detailed text.
    transition.outcome = run.note;
    transition.explanation = run.explanation.value_or("");
    run.trajectory.push_back(std::move(transition));
    if (result.result) {
        run.outcome->update(OutcomeType::unknown, *result.result, "Any");
        writeStatus(run, {{"steps", "success"}});
    }
    const std::string& told = failure ? *failure : run.note;
    run.actionHistory += actionHistoryBlock(iteration, run.annotatedReply, told);
    // The verifier's block also depends on the outcome's result, so the outcome has to be up to
    // date by now.
    run.verifierHistory += verifierHistoryBlock(iteration, run.annotatedReply, told, run.outcome->result());
    Logger::info("actionHistory:\n" + run.actionHistory);
}

SubtaskExecutor::Next SubtaskExecutor::verifyStep(Run& run) {
    auto& services = parts_.services;
    // Only an explicit false turns the verifier off; an unset switch leaves it on. When it is off,
    // the returned value stands unjudged.
    if (const auto enabled = adminBool("adminVerifierEnabled"); enabled && !*enabled) {
        Logger::debug("Verifier disabled.");
        writeStatus(run, {{"error", "Verifier disabled."}});
        naturalStop(run);
        return Next::finish;
    }
    const auto verdict = services.verify
                             ? services.verify(verificationRequest(run))
                             : ServerResult<VerificationResult>(std::unexpected(LLMError::noResponse()));
    if (!verdict && verdict.error().kind() == LLMError::Case::modelFailure) {
        // The step ran, but the model that would judge it could not be asked: the run cannot go on.
        run.note = modelFailureStatus;
        modelFailed(run, verdict.error());
        return Next::finish;
    }
    // Other request errors do not count against the step: the value is kept and the run ends as a
    // natural stop.
    if (!verdict) {
        Logger::info("Subtask verifier server call failed with error: " + verdict.error().description() +
                     " " + "Continuing with plan.");
        writeStatus(run, {{"error", services.errorMessage ? services.errorMessage(verdict.error())
                                                          : verdict.error().description()}});
        naturalStop(run);
        return Next::finish;
    }
    // The comparison is exact, so a conclusion of "Success" is handled as a failure.
    if (verdict->conclusion == "success") {
        writeStatus(run, {{"success", verdict->explanation}});
        run.lastVerdict = *verdict;
        naturalStop(run);
        return Next::finish;
    }
    return verificationFailed(run, *verdict);
}

VerificationRequest SubtaskExecutor::verificationRequest(const Run& run) const {
    VerificationRequest request;
    request.verificationType = VerificationType::verify_subtask;
    request.query = run.request.query;
    request.returnType = run.request.returnType;
    request.plannerCode = run.request.plannerCode;
    request.returnValue = verifierValue(run.outcome->returnValue());
    request.actionHistory = run.verifierHistory;
    request.goal = llmGoal::orvane1_subtask_verification;
    request.cancellation = parts_.token;
    return request;
}

// The verifier judged the returned value a failure: the loop plans again while the run's tolerance
// lasts, and then hands the failure back to the planner.
SubtaskExecutor::Next SubtaskExecutor::verificationFailed(Run& run, const VerificationResult& verdict) {
    writeStatus(run, "failure: " + verdict.explanation);
    bool retry = false;
    {
        // The lock covers just the count and the check, and is released before anything is posted
        // or logged. With a tolerance of 3, the first two failures are retried and the third is
        // handed back.
        std::lock_guard lock(mutex_);
        errorHandler_.record("verification failure");
        retry = errorHandler_.withinTolerance();
    }
    // Only the planner's history gets the verdict. The verifier's history is left alone, so it
    // judges the next try without its own earlier opinion.
    run.actionHistory +=
        "<verification>\nThe action sequence above failed.\nExplanation: " + verdict.explanation +
        "\n</verification>";
    run.lastVerdict = verdict;
    if (retry) {
        Logger::info("Subtask code has return statement, but verifier says failure. Retrying the subtask.");
        const auto& services = parts_.services;
        if (const auto user = services.user ? services.user() : std::nullopt; user && user->internal)
            post("Subtask replanning...", false);
        return Next::iterate;
    }
    Logger::info("Verifier says subtask {" + run.request.query + "} failed too many times. " +
                 "Returning to planner for replanning.");
    run.note = "failure";
    // Overwrites the note of the last step, which had run without an error, so the trajectory
    // shows how the subtask ended.
    if (!run.trajectory.empty())
        run.trajectory.back().outcome = "failure";
    // The result field is the fixed word "failure", while the verifier's own word is passed on
    // separately and may differ, for example "Success".
    SubtaskOutcome outcome{run.request.query, run.verifierHistory, "failure", verdict.conclusion,
                           verdict.explanation};
    run.outcome->update(OutcomeType::failure, subtaskOutcomeValue(outcome), "SubtaskOutcome");
    return Next::finish;
}

} // namespace kv::app
