#pragma once
// The default system-2 agent: an observe, plan, explain and act loop of at most 30 steps in one tab.
// Each step waits for the page, observes it (the accessibility tree as HTML-like text with numbered
// elements, the window image, a set-of-marks screenshot when vision is on), asks the back end's
// system-2 planner for the next piece of JavaScript with the action history, shows the user a
// plain-language explanation, runs the code in a fresh script runner and records the step (the
// trajectory with its observation states, the executed code, the action history, run statuses).
// Every ending goes through one end-of-run sequence: the background notice, the report answer from
// the visited pages, the verifier, the system-2 event report and the result item with like and
// dislike (OrvaneReports.cpp).
//
// run returns what happened: a natural stop or a success gives Success, a failed planning request
// or the token limit Failure, the step limit timeout, a Stop Canceled. The same action taken three
// times in a row on a page it leaves unchanged ends the run as a Failure, the chat naming the action
// and its last failure. Only a run that ended on its own shows the result item asking whether the
// task was done; every other ending has said why it ended. It blocks its worker thread
// (never the main thread) and never throws. It returns the status the run ended with: the verifier's
// verdict goes only into the report, and never into a stopped or timed-out run's. The reports run as
// background tasks after it returns; waitForTasks lets the owner or a test wait for them. Destroying
// the agent does not wait for them: it cancels their token, and each holds what it reads.
//
// The agent lives for a session (or a vision run) and may run several times: its error handler, its
// control mode (once switched to background it stays) and the last verdict keep their values.

#include "app/agents/orvane/ElementIDMap.h"
#include "app/agents/orvane/OrvaneErrorHandler.h"
#include "app/agents/orvane/OrvaneServices.h"
#include "app/agents/system2/System2Agent.h"
#include "app/browser/ControlMode.h"
#include "app/services/AgentOptions.h"
#include "app/services/DebugOutputItem.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/WorkQueue.h"

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct OrvaneParts {
    std::shared_ptr<ActionManager> actionManager; // required
    OrvaneServices services;
    ControlMode mode = ControlMode::background;
    // The session's token: cancelling it ends the run at the next step.
    platform::CancellationToken token;
    // Where the reports run after the run has returned; none: the process-wide registry.
    platform::BackgroundTasks* reports = nullptr;
};

class Orvane final : public System2Agent {
public:
    using ErrorHandler = OrvaneErrorHandler;

    static constexpr int maxSteps = 30;
    // The status of a run that stopped taking the same action on a page it left unchanged.
    static constexpr const char* noProgressStatus = "no progress";
    static constexpr std::string_view monologueTitle = "Working monologue";
    static constexpr std::string_view historyHeader = "Actions that I have taken in the past:\n";

    explicit Orvane(OrvaneParts parts);
    ~Orvane() override;

    agent::OutcomePtr run(const std::string& query, const std::vector<Transition>& trajectory,
                          const nlohmann::json& arguments) override;

    ControlMode mode() const { return mode_.load(); }
    void setMode(ControlMode mode) { mode_.store(mode); }
    // How the page is observed: the accessibility tree (the default) or the page's HTML, which
    // observes once and plans nothing.
    PerceptionOption perception() const { return perception_.load(); }
    void setPerception(PerceptionOption option) { perception_.store(option); }
    ErrorHandler& errorHandler() { return errorHandler_; }
    std::optional<VerificationResult> finalCriticVerdict() const;

    // The verifier's verdict on the task ("success" or "failure"; none when it could not be had);
    // stores the verdict and writes the "model_verification" status. A stopped run asks no longer.
    std::optional<std::string> runVerifier(const std::string& query);
    // Posts the run-complete record "system2: <status>" with the executed code.
    void reportRunComplete(const std::string& status, const std::vector<std::string>& executedCode);

    // Waits until the agent's background tasks have returned; false when the time ran out.
    bool waitForTasks(std::chrono::milliseconds limit);

    // What the last run left, for the session and tests.
    std::vector<Transition> trajectory() const;
    std::string actionHistory() const;
    std::vector<std::string> executedCode() const;
    std::string outcomeStatus() const;

    // The action history a run starts with: the header and one entry per earlier transition.
    static std::string initialActionHistory(const std::vector<Transition>& transitions);
    // The entry a completed step adds; it ends with ">" and no line break.
    static std::string stepEntry(int step, const std::string& url, const std::string& title,
                                 const std::string& action, const std::string& status);
    // The executed-code entry: the explanation as comment lines, the annotated code, the outcome.
    static std::string executedCodeEntry(const std::string& explanation, const std::string& annotatedCode,
                                         const std::string& status);
    // The request for the plain-language explanation of a plan.
    static std::string explanationPrompt(const std::string& plan);
    // The explanation shown when that request fails: the plan without its code blocks.
    static std::string fallbackExplanation(const std::string& plan);
    // The notice after a run that met items while in background control; none for an empty map.
    static std::optional<std::string> backgroundNotice(const std::map<std::string, std::int64_t>& seen);

private:
    // Defined in OrvaneRun.h.
    struct Run;
    struct Step;
    struct Shared;
    struct PlannedCode;
    // What the verifier task reports on.
    struct FinishedRun {
        std::string query;
        std::string status;
        std::vector<Transition> trajectory;
        std::vector<std::string> executedCode;
    };
    using Task = std::function<void(Shared&, const platform::CancellationToken&)>;
    // The index of the step that follows; none: the run ends (finishRun).
    using Next = std::optional<int>;
    using CodeOutcome = std::expected<agent::Value, std::string>;

    // ---- a step (OrvaneStep.cpp)
    Next observeAndPlanStep(Run& run, int index);
    void observe(Step& step);
    void observeWindowImage(Step& step);
    void observeMarks(Step& step);
    // Builds the step's state for the trajectory while the planner is asked.
    void startStepState(Step& step);
    System2PlannerRequest plannerRequest(const Run& run, const Step& step);
    bool htmlSensor();
    Next executePlannedStep(Run& run, Step& step, int index);
    PlannedCode plannedCode(const std::vector<std::string>& lines, int index);
    void reportAction(const std::string& code);
    CodeOutcome runPlannedCode(const std::string& code, const Step& step);
    void recordOutcome(Run& run, const Step& step, const std::string& annotated, const CodeOutcome& outcome);
    void recordHistory(Run& run, const Step& step, int index, const std::string& code,
                       const std::string& annotated, const CodeOutcome& outcome);
    static Next nextRegularStep(Run& run, int index);
    // What a step saw of the page: its address and its numbered tree.
    static std::string pageState(const Step& step);
    bool decideBackground();

    // ---- the endings of a run (OrvaneEndings.cpp)
    Next planningFailed(Run& run, const LLMError& error, int index);
    void naturalStopWithoutExecution(Run& run, Step& step);
    void naturalStopAfterExecution(Run& run, Step& step, const std::string& annotated);
    // True when the step repeated the ones before it on a page they left unchanged: the run ends.
    bool wentNowhere(Run& run, const Step& step, const std::string& annotated, const std::string& failure);
    void stepLimitReached(Run& run, const std::string& annotated, const std::string& failure);
    void cancelled(Run& run);

    // ---- the end-of-run sequence and the report tasks (OrvaneReports.cpp)
    agent::OutcomePtr finishRun(Run& run);
    void answerFromVisitedPages(const Run& run, const std::shared_ptr<ActionManager>& manager);
    void startSystem2Event(const Run& run, const std::string& session);
    agent::OutcomePtr endWithoutReport(const Run& run);
    static void verifyAndReportRun(Shared& shared, const std::shared_ptr<ActionManager>& manager,
                                   const platform::CancellationToken& token, const FinishedRun& run);
    static std::optional<std::string> verifierVerdict(Shared& shared,
                                                      const std::shared_ptr<ActionManager>& manager,
                                                      const std::string& query,
                                                      const platform::CancellationToken& token);
    static void postRunComplete(const Shared& shared, const std::string& session, const std::string& status,
                                const std::vector<std::string>& executedCode);
    static std::optional<VerificationResult> verdictOf(const Shared& shared);
    void reportWithScreenshot(std::string kind, nlohmann::ordered_json info);
    void startTask(std::string label, Task task);

    // ---- Orvane.cpp
    void reportMetric(const std::string& response);
    void progress(std::string text);
    void addMessage(const std::string& text, DebugOutputItemKind kind);
    void writeStatus(std::string_view key, const nlohmann::ordered_json& value);
    std::string sessionId() const;
    void keepRunRecords(const Run& run);

    OrvaneParts parts_; // its services moved into shared_
    std::shared_ptr<Shared> shared_;
    std::mutex tasksMutex_;
    std::vector<platform::BackgroundTasks::TaskId> tasks_; // guarded by tasksMutex_
    std::atomic<ControlMode> mode_;
    std::atomic<PerceptionOption> perception_{PerceptionOption::assessibility};
    ErrorHandler errorHandler_;

    mutable std::mutex mutex_;
    std::vector<Transition> trajectory_;    // guarded by mutex_
    std::string actionHistory_;             // guarded by mutex_
    std::vector<std::string> executedCode_; // guarded by mutex_
    std::string outcomeStatus_;             // guarded by mutex_
    // Builds a step's state while the planner is asked; last, so it is joined before the services go.
    platform::WorkQueue stepStates_{{.name = "kv-orvane-state"}};
};

} // namespace kv::app
