#pragma once
// The agent that carries out one subtask: a short instruction (the query) and the type of value the
// caller expects back. It works in one tab. Code already known for exactly this query is replayed
// first; otherwise it runs planning iterations: observe the page, ask the back end's subtask planner
// for a program, run the program in a fresh system-2 runner, let the verifier judge a program that
// returns a value, and replan while iterations remain. Every ending but a successful replay reports
// the run ("system2_subtask_event") and hands the trajectory over for review.
//
// Three callers make one: the session agent (system-2 options backgroundOrvane and s1worker) through
// the System2Agent run, and the plan runner for each subtask(...) and asyncSubtask(...) call, through
// loop. Both block their worker thread (never the main thread) and never throw.
//
// Stopping: cancelling the token given at construction, clearing the tab's agent flag, or stop()
// ends the loop at its next check; every wait of the loop (page load, the pause after an action)
// also ends on the token. The reports after the loop are background tasks the loop does not wait
// for; waitForTasks lets an owner (or a test) wait for them.
//
// The executor reaches its tab, the back end and the settings only through SubtaskServices, which
// the application fills for a real tab (SubtaskBrowserTab.h) and tests fill with fakes.

#include "agent/Core/OutcomeV2.h"
#include "app/agents/records/Transition.h"
#include "app/agents/records/VerificationResult.h"
#include "app/agents/subtask/SubtaskErrorHandler.h"
#include "app/agents/system1/System1Agent.h"
#include "app/agents/system2/System2Agent.h"
#include "app/agents/system2/System2Runner.h"
#include "app/agents/verifier/Critic.h"
#include "app/browser/ControlMode.h"
#include "app/control/BrowserBoundingBox.h"
#include "app/services/AgentOptions.h"
#include "app/services/HTMLSelectionType.h"
#include "app/services/PlannerModel.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"
#include "platform/core/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class ActionManager;

// Element ids of one reading to their boxes.
using SubtaskBoxes = std::map<long long, BrowserBoundingBox>;

// The text reading of the tab at the start of an iteration.
struct SubtaskPageReading {
    std::string atree;
    SubtaskBoxes mapping;
    std::string focusedElementXML;
};

// The marked picture of the tab: its base-64 text (empty without one) and the boxes drawn.
struct SubtaskVision {
    std::string imageBase64;
    SubtaskBoxes mapping;
};

// One program run as the runner is made for it.
struct SubtaskScriptRun {
    std::string code;
    SubtaskBoxes accessibilityMapping;
    SubtaskBoxes visionMapping;
    ControlMode mode = ControlMode::background;
    bool stateIsPDF = false;
    int step = 0;
    int maxSteps = 0;
};

// What came of it: the completion value or the failure text, and the runner's step count after it.
struct SubtaskScriptResult {
    System2Runner::Result result;
    int step = 0;
};

// The signed-in user as the executor needs it.
struct SubtaskUser {
    std::string id;
    bool internal = false;
};

// What the executor calls out to. Tab members may be empty when there is no tab; the others are
// required unless said otherwise (SubtaskServices::of fills the back-end ones from a client).
struct SubtaskServices {
    // ---- the executor's tab (all block the worker until the main thread has answered)
    // Waits at most 5 s for the page to finish loading, ending early on the token.
    std::function<void(const platform::CancellationToken&)> waitForPage;
    // The text sensor's reading.
    std::function<SubtaskPageReading()> readPage;
    // The set-of-marks observation for the accessibility boxes; absent when vision failed.
    std::function<std::optional<SubtaskVision>(const SubtaskBoxes&, HTMLSelectionType, double threshold)>
        vision;
    // The tab's accessibility tree as XML-like text for the run records (empty without one).
    std::function<std::string()> stateTree;
    // The absolute text of the tab's address, absent without one.
    std::function<std::optional<std::string>()> tabURL;
    // The tab's page title, absent without a tab.
    std::function<std::optional<std::string>()> tabTitle;
    // Whether the user lets the agent run in the tab; empty: always.
    std::function<bool()> agentIsRunning;
    // The descriptions of the siblings and of the children with text of a pivotal element.
    std::function<std::vector<std::string>(const BrowserBoundingBox&)> neighbourDescriptions;
    // Runs one program in a fresh system-2 runner made for the run's mappings and mode.
    std::function<SubtaskScriptResult(const SubtaskScriptRun&)> runScript;
    // Replays known code in the tab's script runner (background mode) with the return type.
    std::function<agent::OutcomePtr(const std::string& code, const std::string& returnType)> replay;

    // ---- the conversation's tab; empty members: read from the action manager's tab
    std::function<std::optional<platform::Image>()> screenshot;
    // The whole page as base-64 JPEG (factor 0.3); absent when none could be taken.
    std::function<std::optional<std::string>()> fullPageJPEG;

    // ---- back end
    std::function<ServerResult<PlanningOutput>(const System2PlannerRequest&)> callPlanner;
    std::function<ServerResult<VerificationResult>(const VerificationRequest&)> verify;
    RunStatusWriter writeRunStatus;
    // Uploads the trajectory and the last verdict for review under the subtask's session id; ends
    // between requests once the token is cancelled.
    std::function<void(const std::string& sessionId, const std::vector<Transition>& trajectory,
                       const std::optional<VerificationResult>& verdict,
                       const platform::CancellationToken& token)>
        upload;
    // Sends the "system2_subtask_event" record (nothing once the token is cancelled).
    std::function<void(const nlohmann::ordered_json& event, const platform::CancellationToken& token)>
        sendEvent;
    // The text shown to the user for an error.
    std::function<std::string(const LLMError&)> errorMessage;

    // ---- settings and user
    std::function<std::optional<bool>(std::string_view key)> adminBool;
    std::function<std::optional<std::int64_t>(std::string_view key)> adminInt;
    std::function<std::optional<HTMLSelectionType>()> htmlSelection; // "adminHTMLSelectionType"
    std::function<std::optional<PlannerModel>()> plannerModel;       // "adminPlannerModel"
    // The user-defaults switch "skipFirebaseWriteForLLM": no event record is sent.
    std::function<bool()> skipEventWrite;
    std::function<std::optional<SubtaskUser>()> user;

    // Absent: the system clock. Also paces the delayed image message.
    std::shared_ptr<platform::Clock> clock;
    // Absent: a new random UUID text (upper-case hexadecimal).
    std::function<std::string()> uuid;

    // The planner, statuses, upload, event and error texts of a back-end client (which must
    // outlive them).
    static SubtaskServices of(const KevoltaServer& server);
};

// Who makes the executor; each creator fixes the mode, agent type, step budget, memory and tolerance.
enum class SubtaskCreator { sessionBackgroundOrvane, sessionS1Worker, planSubtask, planAsyncSubtask };

// What the creator knows when it makes one (only the fields its row reads are used).
struct SubtaskCreatorState {
    ControlMode mode = ControlMode::background; // the session's or the plan runner's default mode
    int sessionMaxSteps = 200;
    int runnerStep = 0;
    int runnerMaxSteps = 200;
    std::optional<int> runnerMaxSubtaskPlanningIterations;
};

struct SubtaskExecutorParts {
    std::shared_ptr<ActionManager> actionManager;
    AgentType agentType = AgentType::S1Worker;
    ControlMode mode = ControlMode::background;
    int step = 0;
    int maxSteps = 30;
    // Absent: maxSteps - step, never below 0.
    std::optional<int> maxSubtaskPlanningIterations;
    int tolerance = 1;
    bool isAsyncSubtask = false;
    // Whether the executor has a tab of its own (its URL, title and agent flag are read from it).
    bool hasTab = true;
    SubtaskServices services;
    // The run's token: a Stop cancels it (a sub-tab's is a child of its parent run's).
    platform::CancellationToken token;
    // Where the reports and uploads run once the loop has returned (the executor does not wait for
    // them, nor does its destruction); none: the process-wide registry.
    platform::BackgroundTasks* reports = nullptr;

    // The row of the creators' table for `creator`; the caller adds the conversation, the services
    // and the token.
    static SubtaskExecutorParts forCreator(SubtaskCreator creator, const SubtaskCreatorState& state);
};

// The loop's arguments.
struct SubtaskLoopRequest {
    std::string query;
    std::string returnType;
    std::string plannerCode;
    // When not empty, it stands for the planner's reply and no request is sent.
    std::string debugCode;
    nlohmann::json context; // not read
    // Code known for queries (matched by the exact text).
    std::map<std::string, std::string> subTaskCodeMapping;
    // The tolerance of the run's error counter.
    int maxSubtaskAttempts = 1;
};

// How a script failure steers the loop.
enum class ScriptFailureKind { userCancel, frameMismatch, stepLimit, other };

class SubtaskExecutor final : public System2Agent {
public:
    static constexpr long long imageMaxLength = 5000000;
    static constexpr double visionThreshold = 0.2;
    static constexpr std::int64_t defaultActionWaitMicroseconds = 500000;
    static constexpr std::int64_t maxActionWaitMicroseconds = 60000000;
    static constexpr std::string_view runStatusType = "orvane1_subtask";
    static constexpr std::string_view eventName = "system2_subtask_event";
    static constexpr std::string_view frameMismatchMarker = "AX-HTML-element-frame-mismatch";
    static constexpr std::string_view disengagedMessage = "Disengaged agent per user request.";
    static constexpr std::string_view tokenLimitMessage =
        "Exceeded personal token limit, please try again later or contact Kevolta for assistance.";
    static constexpr std::string_view historyStart = "Actions that I have taken in the past:\n";
    // The note of a loop that took the same action three times in a row on a page it left unchanged.
    static constexpr std::string_view noProgressNote = "no progress";

    explicit SubtaskExecutor(SubtaskExecutorParts parts);
    ~SubtaskExecutor() override;

    // Worker thread. The direct entry: needs "returnType" and "plannerCode" texts in `arguments`.
    agent::OutcomePtr run(const std::string& query, const std::vector<Transition>& trajectory,
                          const nlohmann::json& arguments) override;
    // Worker thread.
    agent::OutcomePtr loop(const SubtaskLoopRequest& request);
    // Makes the loop stop at its next check.
    void stop() { setIsRunning(false); }

    // Waits until the reports and uploads this executor started have returned; false when the time
    // ran out.
    bool waitForTasks(std::chrono::milliseconds limit);

    ControlMode mode() const { return mode_.load(); }
    int step() const { return step_.load(); }
    int maxSteps() const { return parts_.maxSteps; }
    std::optional<int> maxSubtaskPlanningIterations() const { return parts_.maxSubtaskPlanningIterations; }
    AgentType agentType() const { return parts_.agentType; }
    bool isAsyncSubtask() const { return parts_.isAsyncSubtask; }
    SubtaskErrorHandler errorHandler() const;
    // Screenshots kept for tabs that serve an external request.
    std::vector<platform::Image> screenshots() const;

    // ---- the rules of the loop, open for tests and for the plan runner
    // The query with ".", "#", "$", "[", "]", "/" and blanks replaced by "_", then trimmed.
    static std::string runStatusKey(const std::string& query);
    // maxSubtaskPlanningIterations when present, else maxSteps - step; never below 0.
    static int iterationCount(std::optional<int> maxSubtaskPlanningIterations, int step, int maxSteps);
    // The code shown with the explanation and kept as the step's action: the id in the parentheses
    // of a "click" line becomes the element's description as a string literal, with the id and the
    // frame as a trailing comment.
    static std::string substituteElementIDsInCode(const std::string& code, const SubtaskBoxes& accessibility,
                                                  const SubtaskBoxes& vision);
    // The code kept in the action history: a "click" line gets the element's description as a
    // trailing comment.
    static std::string annotateElementIDsInCode(const std::string& code, const SubtaskBoxes& accessibility,
                                                const SubtaskBoxes& vision);
    // The id texts of the reply's first "pivotal ids:" line (empty without one).
    static std::vector<std::string> pivotalIds(const std::string& reply);
    // The reply without its "pivotal ids:" lines.
    static std::string withoutPivotalIds(const std::string& reply);
    static ScriptFailureKind classifyFailure(const std::string& message);
    // The pause after an action for the setting's value (unset: the default), clamped to 60 s.
    static std::chrono::microseconds actionPause(std::optional<std::int64_t> configured);
    // Whether the code holds the word "return".
    static bool hasReturnStatement(const std::string& code);
    // The blocks one recorded step adds to the two histories.
    static std::string actionHistoryBlock(int index, const std::string& annotatedReply,
                                          const std::string& note);
    static std::string verifierHistoryBlock(int index, const std::string& annotatedReply,
                                            const std::string& note, agent::OutcomeType result);

private:
    // Defined in SubtaskExecutorRun.h.
    struct Run;
    struct Observation;
    enum class Next { iterate, verify, finish };

    agent::OutcomePtr replayKnownCode(const SubtaskLoopRequest& request);
    agent::OutcomePtr finishLoop(Run& run);

    // ---- observation and planning (SubtaskExecutorPlanning.cpp); true: the code is ready in `run`,
    // false: the loop ends
    bool plan(Run& run, int iteration);
    Observation observe(Run& run, int iteration);
    void startStepState(Run& run, const Observation& seen);
    nlohmann::ordered_json plannerFields(const Observation& seen) const;
    ServerResult<PlanningOutput> askPlanner(const Run& run, const Observation& seen,
                                            nlohmann::ordered_json fields);
    bool acceptPlan(Run& run, Observation& seen, const PlanningOutput& reply);
    std::vector<std::string> pivotalElements(const std::vector<std::string>& ids,
                                             const SubtaskBoxes& mapping) const;
    void showExplanation(const Run& run, const Observation& seen,
                         const std::vector<std::string>& pivotalElements) const;
    void keepScreenshot(const std::string& code);

    // ---- running and judging a program (SubtaskExecutorStep.cpp)
    Next runStep(Run& run, int iteration);
    SubtaskScriptResult runScript(const Run& run);
    void recordStep(Run& run, int iteration, const SubtaskScriptResult& result,
                    const std::optional<std::string>& failure);
    Next verifyStep(Run& run);
    VerificationRequest verificationRequest(const Run& run) const;
    Next verificationFailed(Run& run, const VerificationResult& verdict);

    // ---- the endings (SubtaskExecutorEndings.cpp)
    void disengage(Run& run);
    void planFailed(Run& run, const LLMError& error);
    // How a failed program steers the loop; none: the step is recorded as one that failed.
    std::optional<Next> scriptFailed(Run& run, const std::string& message);
    void tokenLimitReached(Run& run);
    void modelFailed(Run& run, const LLMError& error);
    void noProgress(Run& run);
    void naturalStop(Run& run);

    // ---- SubtaskExecutor.cpp
    bool stopRequested() const;
    bool tabAgentStopped() const;
    std::optional<bool> adminBool(std::string_view key) const;
    std::optional<std::int64_t> adminInt(std::string_view key) const;
    void writeStatus(const Run& run, const nlohmann::ordered_json& value) const;
    void post(const std::string& text, bool repeatInParent) const;
    std::optional<platform::Image> conversationScreenshot() const;
    std::optional<std::string> conversationPageTitle() const;
    // A task the loop does not wait for; `token` also ends its waits. It must not reach into the
    // executor, which may be gone before it runs.
    void startTask(std::string label, std::function<void(const platform::CancellationToken&)> task,
                   const platform::CancellationToken& token = {});

    SubtaskExecutorParts parts_;
    std::atomic<ControlMode> mode_;
    std::atomic<int> step_;
    mutable std::mutex mutex_;
    SubtaskErrorHandler errorHandler_;                     // guarded by mutex_
    std::vector<platform::Image> screenshots_;             // guarded by mutex_
    std::vector<platform::BackgroundTasks::TaskId> tasks_; // guarded by mutex_
    // Builds a step's state while the planner is asked.
    platform::WorkQueue stepStates_{{.name = "kv-subtask-state"}};
};

} // namespace kv::app
