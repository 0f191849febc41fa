/*
 * Turns one SubtaskExecution into one run of a SubtaskExecutor and packs what it leaves behind
 * into a SubtaskExecutionResult. The returned function keeps the parts for its whole life and
 * fills a fresh copy of the services on each call, so what one tab adds does not reach the next
 * call. The executor is read only after its loop has ended, and failedSubtaskOf then looks for a
 * failure record in the outcome.
 */
#include "app/agents/planner/PlanSubtaskExecutor.h"

#include "app/agents/subtask/SubtaskBrowserTab.h"

namespace kv::app {

std::optional<SubtaskOutcome> failedSubtaskOf(const agent::OutcomeV2& outcome) {
    // The type string decides first: a dictionary with the right fields under another type is not
    // taken for a record.
    if (outcome.returnValueType() != "SubtaskOutcome")
        return std::nullopt;
    // Held in a local because fields points into it.
    const agent::Value value = outcome.returnValue();
    const agent::Dictionary* fields = value.dictionary();
    if (!fields)
        return std::nullopt;
    nlohmann::json json = nlohmann::json::object();
    // Absent and non-string fields are left out, so fromJson decides whether the rest is enough;
    // "subtask" alone gives nullopt.
    for (const char* key : {"subtask", "code", "result", "verificationConclusion", "verificationExplanation"})
        if (const agent::Value* field = fields->find(agent::Dictionary::Key(key)); field && field->string())
            json[key] = *field->string();
    auto decoded = SubtaskOutcome::fromJson(json);
    return decoded ? std::optional<SubtaskOutcome>(std::move(*decoded)) : std::nullopt;
}

TabSubtaskExecutor makePlanSubtaskExecutor(PlanSubtaskExecutorParts parts) {
    return [parts = std::move(parts)](
               const std::shared_ptr<BrowserTab>& tab, const std::shared_ptr<ActionManager>& conversation,
               const SubtaskExecution& execution, const platform::CancellationToken& token) {
        SubtaskServices services = parts.services;
        if (!services.clock)
            services.clock = parts.clock;
        // The tab's own verifier replaces the shared one; without a tab or a verifierFor,
        // services.verify stays.
        if (tab && parts.verifierFor)
            services.verify = parts.verifierFor(tab, conversation);
        if (tab)
            attachBrowserTab(services, SubtaskBrowserTabParts{tab, parts.environment, conversation, nullptr,
                                                              parts.chat, parts.vision, token, parts.clock});
        SubtaskCreatorState state;
        state.mode = execution.mode;
        state.runnerStep = execution.step;
        state.runnerMaxSteps = execution.maxSteps;
        state.runnerMaxSubtaskPlanningIterations = execution.maxSubtaskPlanningIterations;
        auto executorParts = SubtaskExecutorParts::forCreator(execution.kind == SubtaskKind::asynchronous
                                                                  ? SubtaskCreator::planAsyncSubtask
                                                                  : SubtaskCreator::planSubtask,
                                                              state);
        executorParts.actionManager = conversation;
        executorParts.services = std::move(services);
        executorParts.token = token;
        executorParts.hasTab = tab != nullptr;
        executorParts.tolerance = execution.tolerance;
        // A blocking subtask keeps the limit forCreator gave it; its execution.maxSteps goes in
        // through the state alone.
        if (execution.kind == SubtaskKind::asynchronous)
            executorParts.maxSteps = execution.maxSteps;
        SubtaskExecutor executor(std::move(executorParts));
        SubtaskLoopRequest request;
        request.query = execution.query;
        request.returnType = execution.returnType;
        request.plannerCode = execution.plannerCode;
        request.subTaskCodeMapping = execution.codeMapping;
        request.maxSubtaskAttempts = 1;
        SubtaskExecutionResult result;
        result.outcome = executor.loop(request);
        // Keeps the result's promise of a non-null outcome, which the dereference below relies on.
        if (!result.outcome)
            result.outcome = agent::OutcomeV2::make(agent::OutcomeType::failure);
        result.step = executor.step();
        result.screenshots = executor.screenshots();
        result.failedSubtask = failedSubtaskOf(*result.outcome);
        return result;
    };
}

} // namespace kv::app
