// The end-of-run sequence of Orvane and the report tasks it starts: the background notice, the report
// answer from the visited pages, the verifier with its annotation and run-complete record, the
// system-2 event and the result item. The tasks run after the run has returned and hold what they read.

#include "app/agents/orvane/Orvane.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/orvane/OrvaneRun.h"
#include "app/agents/orvane/System2ResultItem.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

namespace kv::app {

using agent::OutcomeType;

namespace {

// What the run returns for the status it ended with: a stop or a success is a success, errors and
// the token limit a failure, the step limit a time-out, a Stop a cancellation.
OutcomeType resultOf(const std::string& status) {
    if (status == "success" || status == "natural stop")
        return OutcomeType::success;
    if (status == "timeout")
        return OutcomeType::timeout;
    if (status == "user cancel")
        return OutcomeType::canceled;
    return OutcomeType::failure;
}

nlohmann::ordered_json statesJson(const std::map<std::string, std::map<std::string, std::string>>& states) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, entries] : states) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        for (const auto& [name, value] : entries)
            entry[name] = value;
        out[key] = std::move(entry);
    }
    return out;
}

} // namespace

// ---- the end of a run

agent::OutcomePtr Orvane::finishRun(Run& run) {
    auto& services = shared_->services;
    const auto seen = services.backgroundDifferences ? services.backgroundDifferences()
                                                     : std::map<std::string, std::int64_t>{};
    std::string description = "[";
    for (const auto& [kind, count] : seen)
        description += (description.size() > 1 ? ", \"" : "\"") + kind + "\": " + std::to_string(count);
    Logger::debug("actionManager's background differences: " + description + "]");
    if (auto notice = backgroundNotice(seen))
        addMessage(*notice, DebugOutputItemKind::regular);

    // Neither a model that could not be asked nor a run going round in circles gets anywhere by asking
    // the model for a report or a verdict; the chat already says why the run ended.
    if (run.status == modelFailureStatus || run.status == noProgressStatus)
        return endWithoutReport(run);
    auto manager = actionManager();
    if (run.successfulSteps > 0)
        answerFromVisitedPages(run, manager);

    // The run ends with the status it reached: the verifier's verdict only goes into the report, and
    // never replaces a Stop or the step limit.
    const std::string status = run.status;
    const std::string session = sessionId();
    startTask("orvane verifier",
              [manager, query = run.query, status, trajectory = run.trajectory,
               executed = run.executedCode](Shared& shared, const platform::CancellationToken& token) {
                  verifyAndReportRun(shared, manager, token, {query, status, trajectory, executed});
              });
    startSystem2Event(run, session);

    // Only a run that ended on its own asks whether the task was done: one that failed said why.
    if (manager && resultOf(status) == OutcomeType::success) {
        System2ResultItemParts item;
        item.actionManager = manager;
        item.postEvent =
            services.postSystem2Event ? services.postSystem2Event : System2EventPoster([](auto&&...) {});
        item.askFollowUpQuestions = services.askFollowUpQuestions;
        showRunResultItem(item, run.query, run.actionHistory, session);
    }

    setIsRunning(false);
    keepRunRecords(run);
    Logger::debug("system2 run ended with status \"" + status + "\"");
    return agent::OutcomeV2::make(resultOf(status));
}

void Orvane::answerFromVisitedPages(const Run& run, const std::shared_ptr<ActionManager>& manager) {
    auto& services = shared_->services;
    progress("generating report, in progress");
    const std::string monologue = manager ? manager->lastActiveMonologueText() : std::string();
    progress("tailoring report");
    auto answer = services.answerFromVisitedPages ? services.answerFromVisitedPages(run.query, monologue)
                                                  : std::nullopt;
    if (!answer || !manager)
        return;
    // The answer is shown as text: the chat never interprets markup from a model.
    auto item = DebugOutputItem::fresh();
    item.owner = DebugOutputItemOwner::agent;
    item.type = DebugOutputItemType::website(*answer);
    item.allowMerge = false;
    item.monologueTitle = std::string(monologueTitle);
    ActionManager::MonologueMessage message;
    message.item = std::move(item);
    message.owner = DebugOutputItemOwner::agent;
    manager->addMonologueMessage(std::move(message));
}

void Orvane::startSystem2Event(const Run& run, const std::string& session) {
    auto& services = shared_->services;
    nlohmann::ordered_json data = nlohmann::ordered_json::object();
    data["query"] = run.query;
    data["trajectory"] = transitionsToJSONObject(run.trajectory);
    data["states"] = statesJson(run.states);
    data["outcome"] = run.status;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["session_id"] = session;
    record["user_id"] = services.userId ? services.userId() : std::string();
    record["system2_data"] = std::move(data);

    startTask("orvane system2 data", [session, history = run.actionHistory, record](
                                         const Shared& shared, const platform::CancellationToken& token) {
        auto& s = shared.services;
        if (s.postSystem2Event && !token.isCancelled())
            s.postSystem2Event(session, history, std::string("None"));
        if (s.postCloudFunction && !token.isCancelled())
            s.postCloudFunction("system2_event", record);
    });
}

// The model could not be asked: nothing asks it again for a report, a verdict or follow-up questions,
// and no result item asks whether the task was done.
agent::OutcomePtr Orvane::endWithoutReport(const Run& run) {
    setIsRunning(false);
    keepRunRecords(run);
    Logger::debug("system2 run ended with status \"" + run.status + "\"");
    return agent::OutcomeV2::make(resultOf(run.status));
}

// ---- the report tasks

void Orvane::verifyAndReportRun(Shared& shared, const std::shared_ptr<ActionManager>& manager,
                                const platform::CancellationToken& token, const FinishedRun& run) {
    if (token.isCancelled())
        return;
    std::string status = run.status;
    const auto verdict = verifierVerdict(shared, manager, run.query, token);
    if (verdict && status != "user cancel" && status != "timeout")
        status = *verdict;
    const std::string session = manager ? manager->currentSessionId() : std::string();
    auto& services = shared.services;
    if (services.createAnnotationDoc && !token.isCancelled()) {
        const auto final = verdictOf(shared);
        services.createAnnotationDoc(session, run.trajectory,
                                     final ? std::optional(final->conclusion) : std::nullopt,
                                     final ? std::optional(final->explanation) : std::nullopt);
    }
    if (!token.isCancelled())
        postRunComplete(shared, session, status, run.executedCode);
}

std::optional<std::string> Orvane::runVerifier(const std::string& query) {
    return verifierVerdict(*shared_, actionManager(), query, parts_.token);
}

std::optional<std::string> Orvane::verifierVerdict(Shared& shared,
                                                   const std::shared_ptr<ActionManager>& manager,
                                                   const std::string& query,
                                                   const platform::CancellationToken& token) {
    Logger::debug("Running verifier");
    std::vector<std::string> texts;
    if (manager)
        for (const auto& step : manager->trajectory())
            if (step.role == "assistant")
                texts.push_back(agent::join(step.messages, "\n"));
    const std::string chat = agent::join(texts, "\n");
    Logger::debug("agentChatMessages for Orvane verification:\n" + chat);
    auto& services = shared.services;
    if (!services.verify)
        return std::nullopt;
    auto result = services.verify(query, chat, token);
    if (!result) {
        Logger::error("Verifier server call failed with error: " + result.error().description());
        return std::nullopt;
    }
    {
        std::lock_guard lock(shared.mutex);
        shared.verdict = *result;
    }
    Logger::debug("Verification result:\n" + result->conclusion + "\n" + result->explanation);
    std::string lower = result->conclusion;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string verdict = lower == "success" ? "success" : "failure";
    if (services.writeRunStatus)
        services.writeRunStatus(manager ? manager->currentSessionId() : std::string(), "system2",
                                "model_verification", nlohmann::ordered_json{{verdict, result->explanation}});
    return verdict;
}

void Orvane::reportRunComplete(const std::string& status, const std::vector<std::string>& executedCode) {
    postRunComplete(*shared_, sessionId(), status, executedCode);
}

void Orvane::postRunComplete(const Shared& shared, const std::string& session, const std::string& status,
                             const std::vector<std::string>& executedCode) {
    if (!shared.services.postCloudFunction)
        return;
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["doc_id"] = session;
    record["run_status"] = "system2: " + status;
    record["end_state"] = {{"state", "system2"}, {"actionHistory", executedCode}};
    shared.services.postCloudFunction("run_complete", record);
}

std::optional<VerificationResult> Orvane::finalCriticVerdict() const {
    return verdictOf(*shared_);
}

std::optional<VerificationResult> Orvane::verdictOf(const Shared& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.verdict;
}

void Orvane::reportWithScreenshot(std::string kind, nlohmann::ordered_json info) {
    startTask("external " + kind,
              [kind, info = std::move(info)](const Shared& shared, const platform::CancellationToken&) {
                  auto& s = shared.services;
                  auto image = s.tabScreenshot ? s.tabScreenshot() : std::nullopt;
                  if (s.reportStatus)
                      s.reportStatus(kind, image, info);
              });
}

void Orvane::startTask(std::string label, Task task) {
    std::lock_guard lock(tasksMutex_);
    tasks_.push_back(parts_.reports->start(
        std::move(label),
        [shared = shared_, task = std::move(task)](const platform::CancellationToken& token) {
            task(*shared, token);
        },
        shared_->tasks.token()));
}

bool Orvane::waitForTasks(std::chrono::milliseconds limit) {
    std::vector<platform::BackgroundTasks::TaskId> ids;
    {
        std::lock_guard lock(tasksMutex_);
        ids = tasks_;
    }
    if (ids.empty())
        return true;
    return parts_.reports->waitFor(ids, platform::systemClock(), limit) ==
           platform::BackgroundTasks::Wait::idle;
}

} // namespace kv::app
