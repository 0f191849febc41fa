/*
 * Drives one subtask from request to outcome and holds the small helpers the other steps of the
 * executor share. run checks the caller's arguments and hands over to loop, which tries known code
 * first and then repeats wait, plan, run and verify until a step ends it, a stop is seen or the
 * iterations are used up. A Run object carries the query, trajectory, note and outcome through
 * these steps, and finishLoop turns it into background reports and the return value. Stopping
 * works through the running flag and the token, while mutex_ guards the error counter, screenshots
 * and task ids that other threads may read.
 */
#include "app/agents/subtask/SubtaskExecutor.h"

#include "agent/Core/ValueText.h"
#include "app/agents/subtask/SubtaskExecutorRun.h"
#include "app/conversation/ActionManager.h"
#include "app/conversation/ConversationTab.h"
#include "app/services/Logger.h"

#include <random>

namespace kv::app {

using agent::OutcomeType;

namespace {

// Builds a version 4 UUID of 36 characters, with dashes before digits 8, 12, 16 and 20. Each
// thread has its own engine, so no lock is needed.
std::string randomUUIDText() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<int> digit(0, 15);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            out += '-';
        int value = digit(engine);
        if (i == 12)
            value = 4;
        else if (i == 16)
            value = 8 + (value & 3);
        out += hex[value];
    }
    return out;
}

} // namespace

// The base class copies the action manager before parts is moved from. mode_ and step_ read
// parts_, not the emptied parameter, which works only while parts_ is declared before them.
SubtaskExecutor::SubtaskExecutor(SubtaskExecutorParts parts)
    : System2Agent(parts.actionManager, System2AgentOption::orvane), parts_(std::move(parts)),
      mode_(parts_.mode), step_(parts_.step) {
    if (!parts_.reports)
        parts_.reports = &platform::backgroundTasks();
    errorHandler_.tolerance = parts_.tolerance;
    if (!parts_.services.clock)
        parts_.services.clock = std::shared_ptr<platform::Clock>(&platform::systemClock(), [](auto*) {});
    // finishLoop calls uuid without testing it, so this default must be in place.
    if (!parts_.services.uuid)
        parts_.services.uuid = randomUUIDText;
}

SubtaskExecutor::~SubtaskExecutor() = default;

SubtaskErrorHandler SubtaskExecutor::errorHandler() const {
    std::lock_guard lock(mutex_);
    return errorHandler_;
}

std::vector<platform::Image> SubtaskExecutor::screenshots() const {
    std::lock_guard lock(mutex_);
    return screenshots_;
}

// Waits on a copy of the ids with the lock released, so that startTask and the getters are not
// held up meanwhile. Tasks started after the copy are not covered. Time is measured on the system
// clock, not on the one in the services, and with no tasks the answer is true at once.
bool SubtaskExecutor::waitForTasks(std::chrono::milliseconds limit) {
    std::vector<platform::BackgroundTasks::TaskId> ids;
    {
        std::lock_guard lock(mutex_);
        ids = tasks_;
    }
    return ids.empty() || parts_.reports->waitFor(ids, platform::systemClock(), limit) ==
                              platform::BackgroundTasks::Wait::idle;
}

void SubtaskExecutor::startTask(std::string label,
                                std::function<void(const platform::CancellationToken&)> task,
                                const platform::CancellationToken& token) {
    // Started outside the lock, so the task may already be running, or be done, before its id is
    // recorded.
    const auto id = parts_.reports->start(std::move(label), std::move(task), token);
    std::lock_guard lock(mutex_);
    tasks_.push_back(id);
}

bool SubtaskExecutor::stopRequested() const {
    return parts_.token.isCancelled() || !isRunning();
}

// Without a tab of its own the executor never counts as stopped here, not even with a cancelled
// token; stopRequested covers that case. A missing agentIsRunning reader counts as running.
bool SubtaskExecutor::tabAgentStopped() const {
    if (!parts_.hasTab)
        return false;
    if (parts_.token.isCancelled())
        return true;
    return parts_.services.agentIsRunning && !parts_.services.agentIsRunning();
}

std::optional<bool> SubtaskExecutor::adminBool(std::string_view key) const {
    return parts_.services.adminBool ? parts_.services.adminBool(key) : std::nullopt;
}

std::optional<std::int64_t> SubtaskExecutor::adminInt(std::string_view key) const {
    return parts_.services.adminInt ? parts_.services.adminInt(key) : std::nullopt;
}

void SubtaskExecutor::writeStatus(const Run& run, const nlohmann::ordered_json& value) const {
    if (parts_.services.writeRunStatus)
        parts_.services.writeRunStatus(run.sessionId, runStatusType, run.key, value);
}

// The message is dropped when the conversation no longer has a manager.
void SubtaskExecutor::post(const std::string& text, bool repeatInParent) const {
    auto manager = actionManager();
    if (!manager)
        return;
    ActionManager::MonologueMessage message;
    message.text = text;
    message.owner = DebugOutputItemOwner::agent;
    message.repeatInParent = repeatInParent;
    manager->addMonologueMessage(std::move(message));
}

// The service comes first and its answer is final, even an absent one; the manager's tab is used
// only when no service was set.
std::optional<platform::Image> SubtaskExecutor::conversationScreenshot() const {
    if (parts_.services.screenshot)
        return parts_.services.screenshot();
    auto manager = actionManager();
    auto tab = manager ? manager->browserTab() : nullptr;
    return tab ? tab->screenshot() : std::nullopt;
}

// The order is the reverse of conversationScreenshot: the manager's tab wins, and the tabTitle
// service answers only when there is no such tab.
std::optional<std::string> SubtaskExecutor::conversationPageTitle() const {
    auto manager = actionManager();
    auto tab = manager ? manager->browserTab() : nullptr;
    if (tab)
        return tab->pageTitle();
    return parts_.services.tabTitle ? parts_.services.tabTitle() : std::nullopt;
}

agent::OutcomePtr SubtaskExecutor::run(const std::string& query, const std::vector<Transition>&,
                                       const nlohmann::json& arguments) {
    Logger::debug("Calling subtask loop directly");
    // This Run only gives the early status writes their key and session; loop builds its own.
    Run run;
    run.key = runStatusKey(query);
    if (auto manager = actionManager())
        run.sessionId = manager->currentSessionId();
    // Gives a pointer into arguments, or null when they are no object, the key is missing or its
    // value is not a string. An empty string passes.
    const auto text = [&](const char* key) -> const std::string* {
        if (!arguments.is_object())
            return nullptr;
        const auto found = arguments.find(key);
        return found != arguments.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                              : nullptr;
    };
    const auto* returnType = text("returnType");
    if (!returnType) {
        Logger::error("No return Type.");
        writeStatus(run, {{"steps", "code_gen_error: no return type"}});
        return agent::OutcomeV2::make(OutcomeType::failure);
    }
    const auto* plannerCode = text("plannerCode");
    if (!plannerCode) {
        Logger::error("No planner code.");
        writeStatus(run, {{"steps", "code_gen_error: no planner code"}});
        return agent::OutcomeV2::make(OutcomeType::failure);
    }
    SubtaskLoopRequest request;
    request.query = query;
    request.returnType = *returnType;
    request.plannerCode = *plannerCode;
    // The step budget also becomes the error tolerance. The request's code mapping stays empty, so
    // this entry never replays known code.
    request.maxSubtaskAttempts = parts_.maxSteps;
    return loop(request);
}

agent::OutcomePtr SubtaskExecutor::loop(const SubtaskLoopRequest& request) {
    Logger::info("Calling subtask executor");
    Logger::info("Query: " + request.query);
    Logger::info("returnType: " + request.returnType);
    Run run;
    run.request = request;
    run.key = runStatusKey(request.query);
    if (auto manager = actionManager())
        run.sessionId = manager->currentSessionId();
    // Undoes any earlier stop(), while a token already cancelled still ends the loop at its first
    // check.
    setIsRunning(true);
    {
        std::lock_guard lock(mutex_);
        // The counter starts afresh for each loop, and the request's tolerance replaces the one
        // from the constructor. With 1, the first failure already gives count 1, and 1 < 1 is
        // false; with 3, the same failure may be recorded twice before withinTolerance turns
        // false.
        errorHandler_ = SubtaskErrorHandler{std::nullopt, 0, request.maxSubtaskAttempts};
    }
    // A successful replay bypasses finishLoop, so nothing is reported and the running flag has to
    // be cleared here.
    if (auto replayed = replayKnownCode(request)) {
        setIsRunning(false);
        return replayed;
    }

    // Fixed once before the loop, so steps used later do not shorten it. With no explicit limit,
    // 30 maximum steps and 12 already taken give 18 iterations. At 0 the body is skipped and
    // finishLoop still reports the run.
    run.count = iterationCount(parts_.maxSubtaskPlanningIterations, step_.load(), parts_.maxSteps);
    Logger::debug("maxSubtaskPlanningIterations: " + std::to_string(run.count));
    for (int i = 0; i < run.count; ++i) {
        // Checked before the page wait, so a stopped run neither waits for the page nor asks the
        // planner again.
        if (stopRequested()) {
            Logger::debug("User disengaged.");
            disengage(run);
            break;
        }
        if (parts_.services.waitForPage)
            parts_.services.waitForPage(parts_.token);
        if (!plan(run, i))
            break;
        // The verifier is consulted only when the step asks for it, and its answer then decides
        // whether to replan or finish.
        Next next = runStep(run, i);
        if (next == Next::verify)
            next = verifyStep(run);
        if (next == Next::finish)
            break;
    }
    return finishLoop(run);
}

// Code known for exactly this query runs first; its outcome when it succeeded, else none.
agent::OutcomePtr SubtaskExecutor::replayKnownCode(const SubtaskLoopRequest& request) {
    const auto found = request.subTaskCodeMapping.find(request.query);
    if (found == request.subTaskCodeMapping.end())
        return nullptr;
    Logger::warn("executing replay code: " + found->second);
    // A missing replay service counts as a failed replay, which sends the loop on to planning.
    auto replayed = parts_.services.replay ? parts_.services.replay(found->second, request.returnType)
                                           : agent::OutcomeV2::make(OutcomeType::failure);
    Logger::warn("result from replay code: " +
                 (replayed ? agent::description(agent::Value(replayed)) : std::string("nil")));
    if (replayed && replayed->result() == OutcomeType::success)
        return replayed;
    return nullptr;
}

// Every way out of the planning loop comes through here, including using up the iterations.
agent::OutcomePtr SubtaskExecutor::finishLoop(Run& run) {
    auto& services = parts_.services;
    // With the default generator these are the first six hexadecimal digits. A run in session S
    // with suffix 1A2B3C uploads under S_subtask_1A2B3C, while the event carries S and 1A2B3C in
    // separate fields.
    const std::string suffix = services.uuid().substr(0, 6);
    const std::string subtaskSessionId = run.sessionId + "_subtask_" + suffix;
    Logger::debug("subtask session id: " + subtaskSessionId);
    const auto user = services.user ? services.user() : std::nullopt;

    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["query"] = run.request.query;
    data["trajectory"] = transitionsToJSONObject(run.trajectory);
    data["states"] = run.states;
    // This is the note text of the run, not the outcome object returned to the caller.
    data["outcome"] = run.note;
    nlohmann::ordered_json event = nlohmann::ordered_json::object();
    event["session_id"] = run.sessionId;
    event["subtask_session_id"] = suffix;
    event["user_id"] = user ? user->id : std::string();
    event["system2_data"] = std::move(data);

    // Both tasks capture copies and never this or run, because they may still be working after the
    // executor is destroyed.
    if (services.upload)
        startTask(
            "annotation",
            [upload = services.upload, subtaskSessionId, trajectory = run.trajectory,
             verdict = run.lastVerdict](const platform::CancellationToken& token) {
                upload(subtaskSessionId, trajectory, verdict, token);
            },
            parts_.token);
    // The switch holds back only the event; the upload above has been started regardless.
    const bool skip = services.skipEventWrite && services.skipEventWrite();
    if (!skip && services.sendEvent)
        startTask(
            "event",
            [send = services.sendEvent, event = std::move(event)](const platform::CancellationToken& token) {
                send(event, token);
            },
            parts_.token);
    // Cleared once the tasks are started, without waiting for them to end.
    setIsRunning(false);
    return run.outcome;
}

} // namespace kv::app
