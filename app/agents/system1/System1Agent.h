#pragma once
// The fast agent of a browser tab. For one user message it makes exactly one attempt: it sends the
// tab's state and the recent chat to the back-end planner once, runs the program of the reply in the
// tab's script runner, asks the verifier whether the task was done, writes the run statuses, reports
// the end of the run and hands the trajectory over for review. Its verdict tells the session whether
// the slower agent takes over.
//
// run blocks its (worker) thread and never throws: every failure becomes a result. The run statuses,
// end-of-run reports and the upload are background tasks the run does not wait for; waitForTasks
// lets an owner (or a test) wait for them. The pauses read the injected clock.
//
// Typed text is run as the program (the test mode) only for internal users and never for a tab an
// external command addressed; otherwise the planner is asked as usual.

#include "app/agents/records/Transition.h"
#include "app/agents/records/VerificationResult.h"
#include "app/agents/system1/System1Report.h"
#include "app/agents/verifier/Critic.h"
#include "app/services/AgentOptions.h"
#include "app/services/DebugOutputItem.h"
#include "app/services/StateInfo.h"
#include "app/services/server/KevoltaServer.h"
#include "platform/core/BackgroundTasks.h"
#include "platform/core/Cancellation.h"
#include "platform/core/Clock.h"
#include "platform/core/Image.h"

#include <nlohmann/json.hpp>

#include <expected>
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

// What the agent returns: the status text, whether the slower agent should take over, and the
// request as the planner understood it (the query when there is no reply). A run that is not verified
// as done hands over; without the slower agent it says in the chat why the task is not done instead,
// and a model that could not be asked ends the run with its cause ("model failure").
struct System1Result {
    std::optional<std::string> status;
    bool handOver = true;
    std::string request;
    bool operator==(const System1Result&) const = default;
};

// Writes one run status of a session ("update_run_status"): document id, run type, key and value.
using RunStatusWriter = std::function<void(const std::string& docId, std::string_view type,
                                           std::string_view key, const nlohmann::ordered_json& value)>;

// What the agent uses of the tab's script runner.
class System1Runner {
public:
    // The rendered completion value, or the failure text.
    using Outcome = std::expected<std::string, std::string>;
    virtual ~System1Runner() = default;
    virtual Outcome run(const std::string& code) = 0;
    virtual std::vector<Transition> trajectory() const = 0;
    virtual std::vector<std::string> outputMessage() const = 0;
    virtual int errorLineNumber() const = 0;
};

// The switches a run reads when it starts.
struct System1Switches {
    bool isTestMode = false;
    bool isSystem2Enabled = true;
    // The signed-in user is one of the internal users.
    bool internalUser = false;
    // An external command opened or addressed the tab.
    bool externalChannel = false;
};

// What the agent calls out to. Every member is required (System1Services::of fills them from a
// back-end client).
struct System1Services {
    std::function<ServerResult<PlanningOutput>(const PlannerRequest&)> callPlanner;
    std::function<ServerResult<VerificationResult>(const VerificationRequest&)> verify;
    RunStatusWriter writeRunStatus;
    // Uploads the trajectory and the verdict for review under the session id.
    std::function<void(const std::string& sessionId, const std::vector<Transition>& trajectory,
                       const std::optional<VerificationResult>& verdict)>
        upload;
    // The text shown to the user for a planner error.
    std::function<std::string(const LLMError&)> errorMessage;
    std::function<System1Switches()> switches;
    // Sends the end-of-run report; an agent's reports go through it (see System1Report.h).
    std::shared_ptr<System1Reporter> reporter;
    std::shared_ptr<platform::Clock> clock;

    // The planner, statuses, upload and error texts of a back-end client (which must outlive them);
    // verify, switches, reporter and clock stay for the caller.
    static System1Services of(const KevoltaServer& server);
};

class System1Agent {
public:
    static constexpr int maxReasoningSteps = 1;
    static constexpr std::string_view signInMessage =
        "We want to double check your identity, please sign in again or contact Kevolta for Assistance";

    struct Parts {
        std::string failureExamples;
        bool system1success = false;
        std::optional<std::string> lastError;
        StateInfo stateInfo;
        std::shared_ptr<ActionManager> actionManager;
        std::shared_ptr<System1Runner> jsRunner;
        // The tab's screenshots and end state; may be absent.
        std::shared_ptr<System1Tab> tab;
        bool allowSubtasks = false;
        AgentType agentType = AgentType::S0Planner;
        System1Services services;
        // The session's token: a Stop cancels the planner's transfer.
        platform::CancellationToken token;
    };

    explicit System1Agent(Parts parts);
    ~System1Agent();
    System1Agent(const System1Agent&) = delete;
    System1Agent& operator=(const System1Agent&) = delete;

    // Worker thread.
    System1Result run(const std::string& query, const std::string& context);

    // Sends the end-of-run report with the tab's end state (a background task of the agent's).
    void reportSystem1Complete(const std::string& sessionId, const std::string& runStatus);

    // Waits until the agent's background tasks have returned; false when the time ran out.
    bool waitForTasks(std::chrono::milliseconds limit);

    std::string failureExamples() const;
    bool system1success() const;
    std::optional<std::string> lastError() const;
    bool codeContainsAction() const;
    bool showSurveyAfterCompletion() const;
    std::vector<Transition> successfulTrajectory() const;
    std::optional<nlohmann::json> ragResult() const;
    AgentType agentType() const { return parts_.agentType; }

    // The chat text for the planner (every kind) or the verifier (regular items only): of the last ten
    // items, each with something said (suggestion lists are not) as one chatLine.
    enum class ChatKinds { all, regularOnly };
    static std::string chatText(const std::vector<DebugOutputItem>& items, ChatKinds kinds);
    // The seven keys of the planner's initial state, in order.
    static std::map<std::string, std::string> initialState(const StateInfo& state, const std::string& chat);
    // The block kept for a failed program.
    static std::string failureBlock(const std::string& code, const std::string& failure);

private:
    System1Result planningFailed(const LLMError& error, const std::string& query);
    System1Result afterProgram(const System1Runner::Outcome& outcome, const std::string& request,
                               const std::optional<std::string>& explanation, const std::string& code,
                               const System1Switches& switches, const std::string& query);
    void statusThenReport(std::string key, nlohmann::ordered_json value, std::string runStatus);
    // The agent's own line in the chat.
    void say(std::string text);
    std::vector<DebugOutputItem> chatItems() const;
    void startTask(std::string label, std::function<void()> task);

    Parts parts_;
    mutable std::mutex mutex_;
    std::string failureExamples_;                  // guarded by mutex_
    bool system1success_ = false;                  // guarded by mutex_
    std::optional<std::string> lastError_;         // guarded by mutex_
    bool codeContainsAction_ = true;               // guarded by mutex_
    bool showSurveyAfterCompletion_ = true;        // guarded by mutex_
    std::vector<Transition> successfulTrajectory_; // guarded by mutex_
    std::optional<nlohmann::json> ragResult_;      // guarded by mutex_
    platform::BackgroundTasks tasks_;
};

} // namespace kv::app
