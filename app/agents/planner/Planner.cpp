/*
 * Drives a task by getting a plan, running its code and judging the outcome, until the task ends
 * or no further plan is allowed. loop() takes each plan from requestPlan, or from readPlan for
 * debug code, hands it to the runner and passes the result to judge, where an empty optional means
 * another plan. What went wrong gathers in replanInfo_ and goes out with the next request. mutex_
 * guards that state, the flags and the counter, since background tasks and accessors may run
 * meanwhile. Run-complete posts and trajectory screenshots run on tasks_, so the loop goes on
 * without waiting for them.
 */
#include "app/agents/planner/Planner.h"

#include "agent/ActionSpace/Primitives/JsonValues.h"
#include "agent/Core/AgentEnvironment.h"
#include "agent/Utilities/StringUtilities.h"
#include "app/agents/records/RepeatGuard.h"
#include "app/agents/replies/ReplyText.h"
#include "app/agents/system1/AgentChatItems.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"
#include "app/services/RawValue.h"

#include <algorithm>
#include <cctype>

namespace kv::app {

using namespace std::chrono_literals;

namespace {

// How long endOfRun waits between posting the final status and taking the last screenshot;
// cancelling the task's token cuts it short.
constexpr auto endOfRunPause = 3s;

// Lets the planner use a PlanRunner through the PlannerRunner interface. It owns the runner and
// keeps no state of its own, so each answer is the runner's at that moment.
class PlanRunnerFace final : public PlannerRunner {
public:
    explicit PlanRunnerFace(std::unique_ptr<PlanRunner> runner) : runner_(std::move(runner)) {}
    PlanRunner::Result run(const std::string& code) override { return runner_->run(code); }
    int step() const override { return runner_->step(); }
    int errorLineNumber() const override { return runner_->errorLineNumber(); }
    std::vector<std::string> failedAsyncSubtasks() const override { return runner_->failedAsyncSubtasks(); }
    SubtaskHistory subtaskHistory() const override { return runner_->subtaskHistory(); }
    std::vector<platform::Image> subtaskScreenshots() const override { return runner_->subtaskScreenshots(); }

private:
    std::unique_ptr<PlanRunner> runner_;
};

std::string lowered(std::string text) {
    // tolower is undefined for negative values other than EOF, and bytes of non-ASCII text are
    // negative where char is signed; hence the unsigned char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void logLines(std::string_view heading, const std::vector<std::string>& lines) {
    Logger::debug(std::string(heading));
    for (const auto& line : lines)
        Logger::debug(line);
}

SharedTextList textList(const std::vector<std::string>& texts) {
    // A new list on each call, so a copy of replanInfo_ handed out earlier does not see its
    // entries change.
    auto list = std::make_shared<ThreadSafeArray<std::string>>();
    for (const auto& text : texts)
        list->append(text);
    return list;
}

// Three kinds of success: nil gives no PlanReturn, a value with a JSON form gives a PlanReturn
// holding it, and a value without one gives a PlanReturn that is empty inside.
PlannerLoopResult loopSuccess(const agent::Value& value) {
    if (value.kind() == agent::Value::Kind::nil)
        return std::optional<PlanReturn>();
    auto json = agent::jsonFromValue(value);
    return std::optional<PlanReturn>(
        PlanReturn{json ? std::optional<nlohmann::json>(nlohmann::json(*json)) : std::nullopt});
}

} // namespace

std::shared_ptr<PlannerRunner> plannerRunner(std::unique_ptr<PlanRunner> runner) {
    return std::make_shared<PlanRunnerFace>(std::move(runner));
}

// Each value here must be a string: requestPlan copies them with get<std::string>(), which throws
// on any other JSON type.
nlohmann::ordered_json plannerObservation(const System1EndState& page, const std::string& chat) {
    return {{"state", "initial"},           {"url", page.url},
            {"atree", page.atree},          {"image", ""},
            {"page_title", page.pageTitle}, {"focused_element", page.focusedElement},
            {"chatMessage", chat}};
}

nlohmann::ordered_json plannerRunComplete(const std::string& sessionId, const std::string& status,
                                          int errorLineNumber, const System1EndState& page,
                                          const std::optional<std::string>& image, AgentType agentType) {
    nlohmann::ordered_json endState = nlohmann::ordered_json::object();
    if (image)
        endState["image"] = *image;
    endState["url"] = page.url;
    endState["atree"] = page.atree;
    endState["state"] = "end";
    endState["page_title"] = page.pageTitle;
    return {{"doc_id", sessionId},
            {"run_status", status},
            {"error_line_number", errorLineNumber >= 1 ? errorLineNumber - 1 : -1},
            {"end_state", std::move(endState)},
            {"agentType", std::string(rawValue(agentType))}};
}

bool planContainsAction(const std::vector<std::string>& blocks) {
    static const std::vector<std::string> calls{"subtask(", "asyncSubtask", "pageContent(",
                                                "ask(",     "showhtml(",    "goback(",
                                                "open(",    "press(",       "wait("};
    // The blocks are joined first, so one such call in any block is enough; no blocks means no
    // action.
    return !linesContainingAny(splitReplyLines(agent::join(blocks, "\n")), calls).empty();
}

Planner::Planner(Parts parts)
    : parts_(std::move(parts)),
      tasks_(platform::BackgroundTasks::Options{.name = "kv-planner", .maxThreads = 2}) {
    // endOfRun calls sleep on this clock without a null check, so it has to be set before any run.
    if (!parts_.services.clock)
        parts_.services.clock = agent::systemClockPointer();
}

// Tasks started with `this` use other members, so tasks_ has to end before those are destroyed;
// members go in reverse order of declaration, which makes their order in the class matter.
Planner::~Planner() = default;

int Planner::maxIterations() const {
    // With replanning switched off the limit is 1: the first plan runs and a failure ends the
    // task. An unset value counts as allowed.
    return adminBool("adminAllowReplan", true) ? defaultMaxIterations : 1;
}

PlannerLoopResult Planner::loop(const std::string& message, const std::string& debugCode,
                                const std::string& context) {
    // Read once before the first plan, so each request of this loop carries the chat as it stood
    // at the start, without the planner's later messages.
    const auto items = parts_.actionManager ? parts_.actionManager->debugOutputManager().items()
                                            : std::vector<DebugOutputItem>{};
    const std::string chat = System1Agent::chatText(items, System1Agent::ChatKinds::all);
    const int limit = maxIterations();
    Logger::debug("maxIterations: " + std::to_string(limit));
    // A debug plan makes no request, so it is bounded by runs of its own.
    int debugRuns = 0;
    // A plan that fails as the one before it did, on the page that one left, gets no further plan.
    RepeatGuard replans(sameFailuresLimit);
    for (;;) {
        // Checked before each plan, so a limit of 1 lets the first pass through (0 >= 1 is false)
        // and stops the second with "after 1 plan." One of the two counters stays at 0 within a
        // loop on a fresh planner, so the larger is the number of plans.
        if (numPlanningIterations() >= limit || debugRuns >= limit) {
            const int plans = std::max(numPlanningIterations(), debugRuns);
            say("The task stopped: it was not done after " + std::to_string(plans) +
                (plans == 1 ? " plan." : " plans.") + lastFailureSentence());
            return std::unexpected(std::string("unknown error"));
        }
        // Shown to internal users, and not before the runner has taken a step, so the first plan
        // of a fresh runner is not announced as a replan.
        if (runnerStep() >= 1 && parts_.services.isInternalUser && parts_.services.isInternalUser())
            say("Replanning...");
        // Looked at before asking for a plan, so a cancelled task costs no further request. A
        // cancellation during the run comes back as a failed run and is handled in afterFailedRun.
        if (parts_.token.isCancelled()) {
            say("Disengaged Planner per user request.");
            writeStatus("execution_outcome", "canceled");
            return std::unexpected(std::string("cancelled"));
        }
        std::expected<Plan, std::string> plan;
        if (debugCode.empty()) {
            plan = requestPlan(message, context, chat);
        } else {
            ++debugRuns;
            // No reply will supply a session id for a debug plan, so the id of an earlier session
            // is cleared rather than reused for its status writes.
            if (parts_.actionManager)
                parts_.actionManager->setCurrentSessionId("");
            plan = readPlan(debugCode);
        }
        if (!plan)
            return std::unexpected(plan.error());
        // Before the run, so the explanation enters the chat ahead of what the plan's own actions
        // add.
        showExplanation(*plan, message);
        const PlanRunner::Result result = parts_.runner->run(plan->code);
        {
            std::lock_guard lock(mutex_);
            // Taken after each run, good or bad, and before judge, so the next request has it
            // whichever way the plan is judged.
            replanInfo_.subtaskHistory = parts_.runner->subtaskHistory();
        }
        // A value ends the loop, even when it holds an error; empty goes on to the repeat check.
        if (auto ended = judge(result, plan->code, message))
            return *ended;
        const std::string failure = lastFailure();
        // The page compared is the one read when the plan was requested, before it ran. A debug
        // plan has no page, so its runs are told apart by the failure text alone.
        if (replans.record(failure, plan->page.url + "\n" + plan->page.atree, failure)) {
            say("The task stopped: the plan failed " + std::to_string(replans.repeats()) +
                " times in a row on an unchanged page." + lastFailureSentence());
            return std::unexpected(std::string(noProgressStatus));
        }
    }
}

std::string Planner::lastFailure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

// Takes mutex_ itself, so callers keep it outside their own locked blocks.
void Planner::setLastFailure(std::string failure) {
    std::lock_guard lock(mutex_);
    lastFailure_ = std::move(failure);
}

std::string Planner::lastFailureSentence() const {
    const std::string failure = lastFailure();
    // Starts with a space because callers append it straight after a full stop; with no failure
    // recorded it adds nothing.
    return failure.empty() ? std::string() : " The last failure: " + failure;
}

std::expected<Planner::Plan, std::string>
Planner::requestPlan(const std::string& message, const std::string& context, const std::string& chat) {
    // Read once and kept in plan.page, so the request, the feedback info and the repeat check all
    // speak of the same page state.
    const System1EndState page = parts_.tab ? parts_.tab->endState() : System1EndState{};
    Logger::debug("Planner observation:\nurl: " + page.url + "\ntab.pageTitle: " + page.pageTitle +
                  "\nfocusedElement: " + page.focusedElement + "\natree:\n" + page.atree);
    const auto replan = replanInfoDictionary(replanInfo());
    Logger::debug("replanInfoDict:\n" + replan.dump());
    // Runs beside the request so that planning does not wait for the picture. The task holds its
    // own copies of the tab and manager pointers and does not touch the planner.
    if (parts_.tab && parts_.actionManager)
        startTask("screenshot", [tab = parts_.tab, manager = parts_.actionManager] {
            if (auto image = tab->screenshot()) {
                manager->addTrajectoryStep("assistant", std::move(image), {});
                Logger::debug("Added screenshot");
            }
        });

    PlannerRequest request;
    // Must be read before the reply sets a new session id below; this is what ties the request to
    // the session before it.
    request.previousSessionId = sessionId();
    request.query = message + "\n" + context;
    request.userInput = message;
    request.context = context;
    const auto observation = plannerObservation(page, chat);
    for (const auto& [key, value] : observation.items())
        request.extraFields[key] = value.get<std::string>();
    request.replanInfo = replan;
    request.agentType = parts_.agentType;
    request.goal = llmGoal::orvane1_high_level_plan;
    request.allowSubtasks = parts_.allowSubtasks;
    request.enableKnowledgeRetrieval = adminBool("adminKnowledgeRetrievalEnabled", true);
    request.firstRequest = true;
    request.thinkingBudget = -1;
    // The default budget above stays unless the setting exists and has a value.
    if (parts_.services.userDefaultInt)
        if (auto budget = parts_.services.userDefaultInt("adminThinkingBudget"))
            request.thinkingBudget = static_cast<int>(*budget);
    request.cancellation = parts_.token;
    // Without a planner call the request fails as modelNotReady and takes the same path as a real
    // error, so the user is still told.
    auto reply = parts_.services.callPlanner
                     ? parts_.services.callPlanner(request)
                     : ServerResult<PlanningOutput>(std::unexpected(LLMError::modelNotReady()));
    {
        std::lock_guard lock(mutex_);
        // Counted before the reply is looked at, so a failed request uses up an iteration too.
        ++numPlanningIterations_;
    }
    if (!reply)
        return std::unexpected(requestFailed(reply.error()));

    Logger::debug("Planner output:\nsession id: " + reply->sessionId + "\ncode: " + reply->code);
    // From here on sessionId() names this plan's session, so the feedback info and status writes
    // that follow go under it.
    if (parts_.actionManager)
        parts_.actionManager->setCurrentSessionId(reply->sessionId);
    // Knowledge is reported for API requests alone; in other runs it is dropped here.
    if (reply->retrievedKnowledge && parts_.services.apiRequest && parts_.services.apiRequest()) {
        const nlohmann::json knowledge = *reply->retrievedKnowledge;
        if (parts_.services.reportKnowledge)
            parts_.services.reportKnowledge(knowledge);
        Logger::info("Retrieved planner knowledge sent to tab: " + knowledge.dump());
    }
    auto plan = readPlan(reply->code);
    plan.page = page;
    return plan;
}

Planner::Plan Planner::readPlan(const std::string& code) {
    Plan plan;
    plan.explanation = extractExplanation(code);
    Logger::debug("explanation: " + plan.explanation.value_or("unknown"));
    plan.blocks = extractCodeBlocks(code);
    // Blocks are joined with a blank line between them; a reply without any is run whole, which
    // also lets debug code be a bare script. planContainsAction gets the blocks, not this text, so
    // a bare script counts as having no action.
    plan.code = plan.blocks.empty() ? code : agent::join(plan.blocks, "\n\n");
    const bool action = planContainsAction(plan.blocks);
    // Locked this late so that the parsing above runs without the mutex.
    std::lock_guard lock(mutex_);
    codeContainsAction_ = action;
    showSurveyAfterCompletion_ = action;
    return plan;
}

// Tells the user what went wrong and returns the string that loop() ends with. The message text is
// tested before the error's kind, so the order of the checks matters.
std::string Planner::requestFailed(const LLMError& error) {
    Logger::error("error: " + error.description());
    const std::string text =
        parts_.services.errorMessage ? parts_.services.errorMessage(error) : error.text();
    // Wins over the kinds below: the tokenLimit branch further down is reached when the message
    // lacks this phrase.
    if (text.find("token limit") != std::string::npos) {
        say(std::string(tokenLimitMessage));
        return "personal token";
    }
    if (text.find("cancelled") != std::string::npos) {
        say("Cancel requested by user, disengaged");
        return "cancelled";
    }
    Logger::error("errorMessage: " + text);
    if (error.kind() == LLMError::Case::modelFailure) {
        // The last plan did not run: nothing asks whether the task was done.
        {
            std::lock_guard lock(mutex_);
            showSurveyAfterCompletion_ = false;
        }
        if (parts_.actionManager)
            parts_.actionManager->appendChatItem(modelFailureItem(error));
        return std::string(modelFailureStatus);
    }
    // These branches differ in what the chat shows; the returned status is "planning mistake" for
    // each.
    if (error.kind() == LLMError::Case::userNotFoundError) {
        if (parts_.actionManager)
            parts_.actionManager->appendChatItem(signInItem());
    } else if (error.kind() == LLMError::Case::tokenLimit) {
        say(text);
    } else {
        say("Planning mistake");
    }
    return "planning mistake";
}

// Relies on readPlan having set the action flag for this very plan. A plan without actions puts no
// explanation in the chat.
void Planner::showExplanation(const Plan& plan, const std::string& message) {
    if (!codeContainsAction() || !parts_.actionManager)
        return;
    const auto& page = plan.page;
    ActionManager::FeedbackInfo info;
    info.sessionId = sessionId();
    info.query = message;
    info.agentType = "S1_planner";
    info.state = {
        {"page_title", page.pageTitle}, {"url", page.url}, {"pivotal_elements", nlohmann::json::array()}};
    info.action = plan.code;
    Logger::debug("feedbackInfo: " + info.sessionId + " " + info.query + " " + info.state.dump());
    auto explanation = agentMessage(plan.explanation.value_or(""), DebugOutputItemKind::regular);
    explanation.feedbackInfo = std::move(info);
    explanation.code = plan.code;
    parts_.actionManager->addMonologueMessage(std::move(explanation));
}

std::optional<PlannerLoopResult> Planner::judge(const PlanRunner::Result& result, const std::string& code,
                                                const std::string& message) {
    // Both ways answer alike: a value ends the loop, nullopt asks for another plan.
    if (!result)
        return afterFailedRun(result.error(), code);
    return afterSuccessfulRun(*result, code, message);
}

// Sorts a failure by what it allows: the step limit, a cancellation and a model failure end the
// loop, and what is left is recorded for the next plan. The order counts, since the first match
// decides.
std::optional<PlannerLoopResult> Planner::afterFailedRun(const std::string& failure,
                                                         const std::string& code) {
    Logger::debug("PlanRunner error: " + failure);
    writeStatus("execution_error", failure);
    setLastFailure(failure);
    // Tested first, so a run cancelled at the limit reports "timeout": with maxSteps 30, a runner
    // at step 30 ends here.
    if (runnerStep() >= parts_.maxSteps) {
        say("Reached maximum number of steps (" + std::to_string(parts_.maxSteps) + ").");
        updateRunStatus("timeout");
        return std::unexpected(std::string("timeout"));
    }
    // Without an agentIsRunning service the agent counts as running. The search for "cancel" in
    // lower case finds both "canceled" and "Cancelled".
    const bool running = !parts_.services.agentIsRunning || parts_.services.agentIsRunning();
    if (!running || lowered(failure).find("cancel") != std::string::npos) {
        updateRunStatus("canceled");
        return std::unexpected(std::string("canceled"));
    }
    if (failure.find(modelFailureStatus) != std::string::npos) {
        // A subtask's model could not be asked (the chat says why): planning again asks it again.
        {
            std::lock_guard lock(mutex_);
            showSurveyAfterCompletion_ = false;
        }
        updateRunStatus("failure");
        return std::unexpected(std::string(modelFailureStatus));
    }
    const auto incomplete = parts_.runner->failedAsyncSubtasks();
    {
        std::lock_guard lock(mutex_);
        // Appended, so the next request shows the failed plans so far; the two verification fields
        // stay empty because no verifier saw this run.
        replanInfo_.planHistory.push_back(PlanOutcome{code, failure, "", ""});
        if (!incomplete.empty())
            replanInfo_.incompleteSubtasks = textList(incomplete);
    }
    if (!incomplete.empty())
        logLines(
            "High level plan control/execution failed, and the following async subtasks were incomplete:",
            incomplete);
    updateRunStatus("failure");
    return std::nullopt;
}

// A run without an error is not yet a success: subtasks may be unfinished and the verifier may
// object. planResult carries that verdict to finish.
std::optional<PlannerLoopResult>
Planner::afterSuccessfulRun(const agent::Value& value, const std::string& code, const std::string& message) {
    std::string planResult = "success";
    const auto incomplete = parts_.runner->failedAsyncSubtasks();
    if (!incomplete.empty()) {
        logLines(
            "After successfully running the high level plan, the following async subtasks were incomplete:",
            incomplete);
        {
            std::lock_guard lock(mutex_);
            // Replaces the history where a failed run appends: the next plan sees one plan that
            // went through and the list of subtasks still to do.
            replanInfo_.planHistory = {PlanOutcome{code, "success", "", ""}};
            replanInfo_.incompleteSubtasks = textList(incomplete);
        }
        setLastFailure("these subtasks were not finished: " + agent::join(incomplete, "; "));
        // With steps left the unfinished subtasks get a new plan. Without, the run goes on to
        // finish as a failure.
        if (runnerStep() < parts_.maxSteps) {
            updateRunStatus("failure");
            return std::nullopt;
        }
        planResult = "failure";
    }
    // passed means no further plan is wanted, not that the task was done; finish reads planResult
    // for that.
    switch (verify(code, message, planResult)) {
    case PlanCheck::passed:
        return finish(value, planResult);
    case PlanCheck::replan:
        return std::nullopt;
    case PlanCheck::modelFailed:
        break;
    }
    {
        std::lock_guard lock(mutex_);
        showSurveyAfterCompletion_ = false;
    }
    updateRunStatus("failure");
    return std::unexpected(std::string(modelFailureStatus));
}

// planResult is changed in one case, when the verifier objects and no steps are left; otherwise
// the caller's value stands.
Planner::PlanCheck Planner::verify(const std::string& code, const std::string& message,
                                   std::string& planResult) {
    if (!adminBool("adminVerifierEnabled", true) || code.find("asyncSubtask") != std::string::npos) {
        Logger::debug("Verifier disabled or code has asyncSubtask.");
        return PlanCheck::passed;
    }
    std::vector<std::string> chat;
    // The verifier gets the assistant's messages as its account of the run; steps of other roles
    // are left out.
    if (parts_.actionManager)
        for (const auto& step : parts_.actionManager->trajectory())
            if (step.role == "assistant")
                chat.push_back(agent::join(step.messages, "\n"));
    VerificationRequest request;
    request.verificationType = VerificationType::verify_task;
    request.query = message;
    request.returnType = "undefined";
    request.agentChatMessages = agent::join(chat, "\n");
    request.goal = llmGoal::orvane1_task_verification;
    request.cancellation = parts_.token;
    Logger::debug("agentChatMessages for task verification:\n" + request.agentChatMessages);
    // A missing verifier becomes a noResponse error and is handled as a failed call below, which
    // assumes the plan succeeded.
    const auto verdict = parts_.services.verify
                             ? parts_.services.verify(request)
                             : ServerResult<VerificationResult>(std::unexpected(LLMError::noResponse()));
    if (!verdict) {
        writeStatus("error", parts_.services.errorMessage ? parts_.services.errorMessage(verdict.error())
                                                          : verdict.error().text());
        // The plan ran, but the model that would judge it could not be asked: the run ends with why.
        if (verdict.error().kind() == LLMError::Case::modelFailure) {
            if (parts_.actionManager)
                parts_.actionManager->appendChatItem(modelFailureItem(verdict.error()));
            return PlanCheck::modelFailed;
        }
        Logger::info("Top-level verifier server call failed with error: " + verdict.error().description() +
                     " Assuming plan succeeded.");
        return PlanCheck::passed;
    }
    // Any conclusion other than exactly "success" is treated as a failure.
    if (verdict->conclusion == "success") {
        writeStatus("model_verification", {{"success", verdict->explanation}});
        return PlanCheck::passed;
    }
    writeStatus("model_verification", {{"failure", verdict->explanation}});
    setLastFailure(verdict->explanation);
    {
        std::lock_guard lock(mutex_);
        replanInfo_.planHistory.push_back(
            PlanOutcome{code, "failure", verdict->conclusion, verdict->explanation});
    }
    // At the step limit a new plan could not run, so the objection is kept in planResult and the
    // answer is passed: finish then reports the failure.
    if (runnerStep() < parts_.maxSteps) {
        Logger::info("Top level plan finished, but verifier says failure. Replanning.");
        updateRunStatus("failure");
        return PlanCheck::replan;
    }
    planResult = "failure";
    return PlanCheck::passed;
}

PlannerLoopResult Planner::finish(const agent::Value& value, const std::string& planResult) {
    // Comes before the task below starts, because that task reads the page and takes its
    // screenshot for the report.
    if (parts_.services.waitForPageLoading)
        parts_.services.waitForPageLoading();
    // Started for failures as well. planResult is captured by copy, since the task can outlive
    // this call.
    tasks_.start("end of run", [this, planResult](const platform::CancellationToken& token) {
        endOfRun(planResult, token);
    });
    // A plan that finished without doing the task is not a success, whatever it returned.
    if (planResult != "success") {
        say("The task is not done." + lastFailureSentence());
        return std::unexpected(std::string("failure"));
    }
    return loopSuccess(value);
}

void Planner::endOfRun(const std::string& status, const platform::CancellationToken& token) {
    // This setting leaves out the whole ending: the post, the pause, the last screenshot and the
    // upload.
    if (skipFirebaseWrite()) {
        Logger::info("skipping status update...");
        return;
    }
    postRunComplete(sessionId(), status);
    Logger::debug("Preparing to upload trajectory");
    // The planner's going (its tasks' token) ends the pause, and the last screenshot and upload are
    // left out: its owner never waits out the pause.
    if (!parts_.services.clock->sleep(endOfRunPause, token))
        return;
    // Added before the upload below, so that the trajectory already has this step when it is sent.
    if (parts_.tab && parts_.actionManager)
        if (auto image = parts_.tab->screenshot()) {
            parts_.actionManager->addTrajectoryStep("assistant", std::move(image), {});
            Logger::debug("Added last screenshot");
        }
    if (parts_.services.uploadTrajectory) {
        parts_.services.uploadTrajectory(sessionId());
        Logger::debug("Uploaded trajectory");
    }
}

void Planner::updateRunStatus(const std::string& status) {
    if (skipFirebaseWrite()) {
        Logger::info("Skipping status update.");
        return;
    }
    // On a task because the report takes a screenshot and posts to a server, and the loop should
    // not wait for either before replanning.
    startTask("run status " + status, [this, status] {
        writeStatus("execution_outcome", status);
        postRunComplete(sessionId(), status);
    });
}

// Reads the tab as it is now, not as it was when the plan was requested. Without a tab the report
// carries empty page fields and no image; without a runner the error line is -1.
void Planner::postRunComplete(const std::string& sessionId, const std::string& status) {
    std::optional<std::string> image;
    System1EndState page;
    if (parts_.tab) {
        if (auto shot = parts_.tab->screenshot())
            image = reportImage(*shot);
        page = parts_.tab->endState();
    }
    const auto body =
        plannerRunComplete(sessionId, status, parts_.runner ? parts_.runner->errorLineNumber() : -1, page,
                           image, parts_.agentType);
    Logger::debug("Planner complete: " + sessionId + " " + status +
                  ", agentType is: " + std::string(rawValue(parts_.agentType)));
    if (!parts_.services.postRunComplete)
        return;
    if (auto reply = parts_.services.postRunComplete(body); reply)
        Logger::info("Planner successfully updated run_status: " + status);
    else
        Logger::error("Planner run_complete failed: " + reply.error().description());
}

void Planner::say(const std::string& text) {
    if (parts_.actionManager)
        parts_.actionManager->addMonologueMessage(agentMessage(text, DebugOutputItemKind::regular));
}

void Planner::writeStatus(std::string_view key, const nlohmann::ordered_json& value) {
    if (parts_.services.writeRunStatus)
        parts_.services.writeRunStatus(sessionId(), runType, key, value);
}

bool Planner::skipFirebaseWrite() const {
    return adminBool("skipFirebaseWriteForLLM", false);
}

bool Planner::adminBool(std::string_view key, bool fallback) const {
    // The fallback covers both a missing settings reader and a setting with no value.
    if (!parts_.services.userDefaultBool)
        return fallback;
    return parts_.services.userDefaultBool(key).value_or(fallback);
}

std::string Planner::sessionId() const {
    // Without an action manager there is no session, and status writes go out under an empty id.
    return parts_.actionManager ? parts_.actionManager->currentSessionId() : std::string();
}

void Planner::startTask(std::string label, std::function<void()> task) {
    // Drops the task's token, so work started here is not told of a cancellation; endOfRun needs
    // the token for its pause and is started on tasks_ directly.
    tasks_.start(std::move(label), [task = std::move(task)](const platform::CancellationToken&) { task(); });
}

int Planner::numPlanningIterations() const {
    std::lock_guard lock(mutex_);
    return numPlanningIterations_;
}

bool Planner::showSurveyAfterCompletion() const {
    std::lock_guard lock(mutex_);
    return showSurveyAfterCompletion_;
}

bool Planner::codeContainsAction() const {
    std::lock_guard lock(mutex_);
    return codeContainsAction_;
}

ReplanInfo Planner::replanInfo() const {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so requestPlan can turn it into JSON without holding the
    // mutex.
    return replanInfo_;
}

int Planner::runnerStep() const {
    // Without a runner the count is 0, which the step-limit checks read as no steps taken.
    return parts_.runner ? parts_.runner->step() : 0;
}

std::vector<platform::Image> Planner::subtaskScreenshots() const {
    return parts_.runner ? parts_.runner->subtaskScreenshots() : std::vector<platform::Image>{};
}

bool Planner::waitForTasks(std::chrono::milliseconds limit) {
    // True when the tasks went idle within the limit. The wait is measured on the platform's
    // system clock, not on services.clock, so a replaced clock does not affect it.
    return tasks_.waitFor({}, platform::systemClock(), limit) == platform::BackgroundTasks::Wait::idle;
}

} // namespace kv::app
