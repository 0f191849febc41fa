/*
 * Drives a run of the planning agent and builds the texts that its history, executed code and
 * explanations consist of. run fills a local record, makes sure a monologue is active, repeats
 * observeAndPlanStep until no next step comes back and leaves the ending to finishRun.
 * keepRunRecords copies the record into members guarded by mutex_, which the getters read. Calls
 * to the services go through shared_, which tasks can hold on to after the agent is gone.
 */
#include "app/agents/orvane/Orvane.h"

#include "agent/Utilities/StringUtilities.h"
#include "app/agents/orvane/OrvaneRun.h"
#include "app/agents/replies/ReplyText.h"
#include "app/conversation/ActionManager.h"
#include "app/services/Logger.h"

namespace kv::app {

// The base class copies the action manager before parts is moved from. The services then move from
// parts_ into shared_, so later code must use shared_->services and not parts_.services. This
// relies on parts_ being declared before shared_.
Orvane::Orvane(OrvaneParts parts)
    : System2Agent(parts.actionManager, System2AgentOption::orvane), parts_(std::move(parts)),
      shared_(std::make_shared<Shared>(std::move(parts_.services))), mode_(parts_.mode) {
    if (!parts_.reports)
        parts_.reports = &platform::backgroundTasks();
}

Orvane::~Orvane() {
    // A report task still running holds what it reads; it makes no further call once cancelled.
    shared_->tasks.cancel();
}

// ---- records

std::string Orvane::initialActionHistory(const std::vector<Transition>& transitions) {
    std::string history(historyHeader);
    // Steps count from 0, and the entries carry no page address or title, unlike those of
    // stepEntry. Each one ends with a line break, so the next can follow directly.
    for (std::size_t i = 0; i < transitions.size(); ++i) {
        const auto n = std::to_string(i);
        history += "<step " + n + ">\n<action>\n" + transitions[i].action + "\n</action>\n<outcome>\n" +
                   transitions[i].outcome + "\n</outcome>\n</step " + n + ">\n";
    }
    return history;
}

std::string Orvane::stepEntry(int step, const std::string& url, const std::string& title,
                              const std::string& action, const std::string& status) {
    const auto n = std::to_string(step);
    return "<step " + n + ">\npageURL: " + url + "\npageTitle: " + title + "\n<action>\n" + action +
           "\n</action>\n<outcome>\n" + status + "\n</outcome>\n</step " + n + ">";
}

std::string Orvane::executedCodeEntry(const std::string& explanation, const std::string& annotatedCode,
                                      const std::string& status) {
    // Every line break in the explanation is followed by "//", so "a\nb" becomes "// a\n//b".
    // Without that, the second line would stand in the entry as code.
    return "// " + agent::replaceAll(explanation, "\n", "\n//") + "\n" + annotatedCode +
           "\n// outcome: " + status;
}

std::string Orvane::explanationPrompt(const std::string& plan) {
    static const std::string prompt =
        "respond with the following plan but exclude \"id\" numbers, \"accessibility tree\", \"HTML\" and "
        "code. "
        "Make your response easy to understand by normal people.\n"
        "translate anything  \"function-like\" to \"action\".\n"
        "\n"
        "⸻\n"
        "\n"
        "Example Input:\n"
        "\n"
        "<plan>\n"
        "I will need to use click(34) to click on search button to search avaliable restaurants\n"
        "</plan>\n"
        "⸻\n"
        "\n"
        "Example Output:\n"
        "I will search avaliable restuarants by clicking on search button\n"
        "⸻\n"
        "⸻\n"
        "Input:\n"
        "<plan>\n";
    // The fixed part ends with an open <plan> tag, which is closed here after the plan.
    return prompt + plan + "\n</plan>\n⸻\nYour turn:";
}

std::string Orvane::fallbackExplanation(const std::string& plan) {
    // Covers by plain text replacement part of what explanationPrompt asks the model for: code
    // blocks go, and the "accessibility tree" is called the current page.
    return agent::replaceAll(stripCodeBlocks(plan), "accessibility tree", "current page");
}

std::optional<std::string> Orvane::backgroundNotice(const std::map<std::string, std::int64_t>& seen) {
    if (seen.empty())
        return std::nullopt;
    std::vector<std::string> kinds;
    // Only the kinds are listed, in the map's sorted order; the counts do not appear in the
    // notice.
    for (const auto& [kind, count] : seen)
        kinds.push_back(kind);
    return "During background execution, the agent encounter the following items:\n" +
           agent::join(kinds, "\n") +
           "\n\nNote: Agent handle them better when tab is presented in foreground.";
}

// ---- the run

agent::OutcomePtr Orvane::run(const std::string& query, const std::vector<Transition>& trajectory,
                              const nlohmann::json& /*arguments*/) {
    auto& services = shared_->services;
    // Services are callables that may be unset, so each is tested before it is called.
    if (services.clearBackgroundDifferences)
        services.clearBackgroundDifferences();
    Logger::debug("query is " + query);
    Run run;
    run.query = query;
    run.trajectory = trajectory;
    run.actionHistory = initialActionHistory(trajectory);
    setIsRunning(true);
    Logger::debug("entering system2 with " + std::to_string(trajectory.size()) + " transtions");
    if (services.memoryPageCount)
        Logger::debug("memory has " + std::to_string(services.memoryPageCount()) + " pages");
    if (auto manager = actionManager()) {
        // A monologue that is already active is continued; starting one unconditionally would
        // split the conversation's messages over several.
        if (!manager->lastActiveMonologueID()) {
            Logger::debug("no active monologue found, creating a new one");
            manager->startMonologue(std::string(monologueTitle));
        } else {
            Logger::debug("found active monologue, use directly");
        }
    }
    Next next = 0;
    // Tests whether an index is present, not its value, so step 0 does run. The loop ends when a
    // step returns no index.
    while (next)
        next = observeAndPlanStep(run, *next);
    return finishRun(run);
}

// ---- what the last run left

std::vector<Transition> Orvane::trajectory() const {
    std::lock_guard lock(mutex_);
    return trajectory_;
}

std::string Orvane::actionHistory() const {
    std::lock_guard lock(mutex_);
    return actionHistory_;
}

std::vector<std::string> Orvane::executedCode() const {
    std::lock_guard lock(mutex_);
    return executedCode_;
}

std::string Orvane::outcomeStatus() const {
    std::lock_guard lock(mutex_);
    return outcomeStatus_;
}

void Orvane::keepRunRecords(const Run& run) {
    // One lock covers all four fields, so no getter sees a half-written one. Each getter locks for
    // itself, however, so two calls in a row may return records of different runs if a run
    // finishes in between.
    std::lock_guard lock(mutex_);
    trajectory_ = run.trajectory;
    actionHistory_ = run.actionHistory;
    executedCode_ = run.executedCode;
    outcomeStatus_ = run.status;
}

// ---- the chat and the run statuses

void Orvane::reportMetric(const std::string& response) {
    if (shared_->services.reportStatus)
        shared_->services.reportStatus("metric", std::nullopt,
                                       nlohmann::ordered_json{{"response", response}});
}

void Orvane::progress(std::string text) {
    if (!shared_->services.progress)
        return;
    // The text moves into the task, which works on the shared state it is handed and not on the
    // agent, so it may still run once the agent is destroyed. The token is checked first, so a
    // task that starts after the cancellation reports nothing.
    startTask("progress",
              [text = std::move(text)](const Shared& shared, const platform::CancellationToken& token) {
                  if (!token.isCancelled())
                      shared.services.progress(text);
              });
}

// Without an action manager the message is dropped silently. The owner is always the agent; only
// the kind varies.
void Orvane::addMessage(const std::string& text, DebugOutputItemKind kind) {
    auto manager = actionManager();
    if (!manager)
        return;
    ActionManager::MonologueMessage message;
    message.text = text;
    message.owner = DebugOutputItemOwner::agent;
    message.type = DebugOutputItemType::of(kind);
    manager->addMonologueMessage(std::move(message));
}

void Orvane::writeStatus(std::string_view key, const nlohmann::ordered_json& value) {
    if (shared_->services.writeRunStatus)
        shared_->services.writeRunStatus(sessionId(), "system2", key, value);
}

// Asks the manager anew on each call, so a status is written under the session that is current at
// that moment. Without a manager the id is empty.
std::string Orvane::sessionId() const {
    auto manager = actionManager();
    return manager ? manager->currentSessionId() : std::string();
}

} // namespace kv::app
