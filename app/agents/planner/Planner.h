#pragma once
// The two-level planner of a session. One call of loop is one task: observe the tab, ask the back
// end's high-level planner for a JavaScript plan, run it in the session's plan runner (whose
// subtasks delegate to the subtask executor), then judge the outcome: a failed plan is recorded and
// replanned, a finished one is verified, and a failed verification is replanned while planning
// iterations and steps remain. What was tried (plans, their results, the subtasks done and failed)
// goes along with every later request.
//
// The loop ends in success (with the plan's return value) or a failure text: "unknown error"
// (planning iterations used up), "cancelled" (cancelled before an iteration, or a request refused as
// cancelled), "canceled" (a plan stopped by the user), "timeout" (step limit), "personal token",
// "planning mistake" (another planner error), "failure" (the plan finished but did not do the
// task: the verifier disagreed, or asynchronous subtasks stayed incomplete, with no steps left),
// "model failure" (the user's model could not be asked, for a plan, a subtask or the verdict) and "no
// progress" (two plans in a row failed alike on a page neither changed). Every failure the user did
// not ask for leaves its cause in the chat.
//
// loop blocks its worker thread and never throws. The run reports (statuses, the run-complete
// record, the last screenshot and the trajectory upload) are background tasks of the planner that
// outlive the loop; waitForTasks lets an owner or a test wait for them. Pauses read the clock.

#include "app/agents/planner/PlanRunner.h"
#include "app/agents/records/ReplanInfo.h"
#include "app/agents/records/VerificationResult.h"
#include "app/agents/session/SessionAgent.h"
#include "app/agents/system1/System1Agent.h"
#include "app/agents/system1/System1Report.h"
#include "app/agents/verifier/Critic.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

class ActionManager;

// What the planner uses of its plan runner. Worker threads.
class PlannerRunner {
public:
    virtual ~PlannerRunner() = default;
    virtual PlanRunner::Result run(const std::string& code) = 0;
    // Steps counted by every run of the runner so far.
    virtual int step() const = 0;
    virtual int errorLineNumber() const = 0;
    virtual std::vector<std::string> failedAsyncSubtasks() const = 0;
    virtual SubtaskHistory subtaskHistory() const = 0;
    virtual std::vector<platform::Image> subtaskScreenshots() const = 0;
};

std::shared_ptr<PlannerRunner> plannerRunner(std::unique_ptr<PlanRunner> runner);

// What the planner calls out to. Empty members are skipped (a missing verifier is a failed
// verification request; a missing tab reads as an empty page).
struct PlannerServices {
    std::function<ServerResult<PlanningOutput>(const PlannerRequest&)> callPlanner;
    std::function<ServerResult<VerificationResult>(const VerificationRequest&)> verify;
    RunStatusWriter writeRunStatus;
    // Posts the run-complete record: the reply bytes of a 200 reply, or the error.
    std::function<ServerResult<std::string>(const nlohmann::ordered_json& body)> postRunComplete;
    // The text shown for a planner error.
    std::function<std::string(const LLMError&)> errorMessage;
    // The administrators' switches and the user defaults.
    std::function<std::optional<bool>(std::string_view key)> userDefaultBool;
    std::function<std::optional<std::int64_t>(std::string_view key)> userDefaultInt;
    std::function<bool()> isInternalUser;
    // The tab's run flag; absent (no tab): the run counts as going on.
    std::function<bool()> agentIsRunning;
    // Whether the conversation's tab serves an external controlling process, and the report of the
    // knowledge the planner retrieved to that process (only then).
    std::function<bool()> apiRequest;
    std::function<void(const nlohmann::json& knowledge)> reportKnowledge;
    // Blocks while the tab's page loads (at most 5 s).
    std::function<void()> waitForPageLoading;
    // Uploads the conversation's trajectory for review under the session id; blocks.
    std::function<void(const std::string& sessionId)> uploadTrajectory;
    std::shared_ptr<platform::Clock> clock;
};

// The observation sent with every planner request: the seven text entries.
nlohmann::ordered_json plannerObservation(const System1EndState& page, const std::string& chat);
// The run-complete record ("doc_id", "run_status", "error_line_number", "end_state", "agentType").
nlohmann::ordered_json plannerRunComplete(const std::string& sessionId, const std::string& status,
                                          int errorLineNumber, const System1EndState& page,
                                          const std::optional<std::string>& image, AgentType agentType);
// Whether a plan's fenced code calls one of the plan functions that make it worth asking for feedback.
bool planContainsAction(const std::vector<std::string>& blocks);

class Planner final : public SessionPlanner {
public:
    static constexpr int defaultMaxIterations = 10;
    // Plans in a row that fail alike on a page none of them changed: the loop ends after them.
    static constexpr int sameFailuresLimit = 2;
    static constexpr std::string_view noProgressStatus = "no progress";
    static constexpr std::string_view runType = "orvane1";
    static constexpr std::string_view tokenLimitMessage =
        "Exceeded personal token limit, please try again later or contact Kevolta for assistance.";

    struct Parts {
        std::shared_ptr<ActionManager> actionManager;
        std::shared_ptr<PlannerRunner> runner;
        // The observed tab (the same view of it the fast agent reads); may be absent.
        std::shared_ptr<System1Tab> tab;
        bool allowSubtasks = false;
        AgentType agentType = AgentType::S1Planner;
        int maxSteps = 200;
        PlannerServices services;
        // The session's token: looked at before each iteration and handed to the planner request.
        platform::CancellationToken token;
    };

    explicit Planner(Parts parts);
    ~Planner() override;
    Planner(const Planner&) = delete;
    Planner& operator=(const Planner&) = delete;

    // 10, or 1 when "adminAllowReplan" is off.
    int maxIterations() const;

    PlannerLoopResult loop(const std::string& message, const std::string& debugCode,
                           const std::string& context) override;
    int numPlanningIterations() const override;
    bool showSurveyAfterCompletion() const override;
    int runnerStep() const override;
    std::vector<platform::Image> subtaskScreenshots() const override;
    void postRunComplete(const std::string& sessionId, const std::string& status) override;

    // Records an execution outcome and sends the run-complete record, in the background.
    void updateRunStatus(const std::string& status);

    bool codeContainsAction() const;
    ReplanInfo replanInfo() const;
    bool waitForTasks(std::chrono::milliseconds limit);

private:
    struct Plan {
        std::string code;
        std::optional<std::string> explanation;
        std::vector<std::string> blocks;
        // The page the plan was made for (empty for a debug plan).
        System1EndState page;
    };
    // The plan, or the loop's failure when the request failed.
    std::expected<Plan, std::string> requestPlan(const std::string& message, const std::string& context,
                                                 const std::string& chat);
    Plan readPlan(const std::string& code);
    std::string requestFailed(const LLMError& error);
    void showExplanation(const Plan& plan, const std::string& message);
    // The loop's result, or none to plan again.
    std::optional<PlannerLoopResult> judge(const PlanRunner::Result& result, const std::string& code,
                                           const std::string& message);
    std::optional<PlannerLoopResult> afterFailedRun(const std::string& failure, const std::string& code);
    std::optional<PlannerLoopResult> afterSuccessfulRun(const agent::Value& value, const std::string& code,
                                                        const std::string& message);
    // What the verifier made of a finished plan: it passed (or could not be judged), it is replanned,
    // or the model could not be asked (the chat says so).
    enum class PlanCheck { passed, replan, modelFailed };
    // Writes the verdict's status.
    PlanCheck verify(const std::string& code, const std::string& message, std::string& planResult);
    PlannerLoopResult finish(const agent::Value& value, const std::string& planResult);
    void endOfRun(const std::string& status, const platform::CancellationToken& token);

    // What went wrong last in this task (a plan's error, the verifier's explanation), and that as the
    // sentence that ends a chat line.
    std::string lastFailure() const;
    void setLastFailure(std::string failure);
    std::string lastFailureSentence() const;
    void say(const std::string& text);
    void writeStatus(std::string_view key, const nlohmann::ordered_json& value);
    bool skipFirebaseWrite() const;
    bool adminBool(std::string_view key, bool fallback) const;
    std::string sessionId() const;
    void startTask(std::string label, std::function<void()> task);

    Parts parts_;
    mutable std::mutex mutex_;
    int numPlanningIterations_ = 0;         // guarded by mutex_
    bool codeContainsAction_ = true;        // guarded by mutex_
    bool showSurveyAfterCompletion_ = true; // guarded by mutex_
    ReplanInfo replanInfo_;                 // guarded by mutex_
    std::string lastFailure_;               // guarded by mutex_
    platform::BackgroundTasks tasks_;
};

} // namespace kv::app
