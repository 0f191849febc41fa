#pragma once
// The verifier: judges whether an agent did what was asked (a subtask, a task, or the system-1
// agent's single program). It gathers what a reviewer would look at (the page's tree and focused
// element, its address, captioned screenshots before and after, the code, its return value, the
// agent's monologue and chat) and asks the back end's subtask planner, which answers with a
// "conclusion" block and an "explanation" block.
//
// verify blocks its (worker) thread; it changes nothing of the critic, so one critic may verify
// from several threads. A reply without both blocks is an error (noResponse), never an acceptance.

#include "app/agents/records/VerificationResult.h"
#include "app/agents/verifier/CriticEvidence.h"
#include "app/agents/verifier/VerificationType.h"
#include "app/agents/verifier/VerifierReturnValue.h"
#include "app/browser/ControlMode.h"
#include "app/services/AgentOptions.h"
#include "app/services/PlannerModel.h"
#include "app/services/server/LLMError.h"
#include "app/services/server/llmGoal.h"
#include "platform/core/Cancellation.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

struct VerificationRequest {
    VerificationType verificationType = VerificationType::verify_task;
    std::string query;
    std::string returnType;
    std::string monologue;
    std::string plannerCode;
    VerifierReturnValue returnValue;
    std::string actionHistory;
    std::string agentChatMessages;
    llmGoal goal = llmGoal::orvane_task_verification;
    // The run's token: cancelling it aborts the request, so a stopped run does not wait for a verdict.
    platform::CancellationToken cancellation;
};

// What the critic calls out to; an empty member takes the program's own.
struct CriticServices {
    // Posts the body to the application server's path: the model's reply text or the error.
    using SubtaskPlannerCall =
        std::function<ServerResult<std::string>(nlohmann::ordered_json body, std::string_view path, AgentType,
                                                const platform::CancellationToken& cancellation)>;
    SubtaskPlannerCall callSubtaskPlanner; // empty: KevoltaServer::shared()
    // The admin settings; empty: userDefaultsBool / userDefaultsInt.
    std::function<std::optional<bool>(std::string_view key)> adminBool;
    std::function<std::optional<std::int64_t>(std::string_view key)> adminInt;
};

// The verifier's request body (fifteen keys, in this order), built without copying the images.
struct VerifierBodyParts {
    PlannerModel model = PlannerModel::gemini2flash;
    std::string actionHistory;
    std::string tree;
    std::string url;
    nlohmann::ordered_json returnValue;
    std::string focusedElementXML;
    std::vector<std::string> images;
    std::string query;
    std::string returnType;
    std::string plannerCode;
    VerificationType purpose = VerificationType::verify_task;
    std::string agentChatMessages;
    std::string monologue;
    llmGoal goal = llmGoal::orvane_task_verification;
    std::int64_t thinkingBudget = -1;
};
nlohmann::ordered_json verifierBody(VerifierBodyParts parts);

class Critic {
public:
    using VerificationType = app::VerificationType;
    using VerificationResult = app::VerificationResult;

    // The largest base-64 text of one screenshot.
    static constexpr long long imageMaxLength = 5000000;
    static constexpr std::string_view path = "v1/subtask_planner";

    Critic(ControlMode mode, PlannerModel plannerModel, std::shared_ptr<CriticEvidence> evidence,
           CriticServices services = {});

    ControlMode mode() const { return mode_.load(); }
    void setMode(ControlMode mode) { mode_.store(mode); }
    PlannerModel plannerModel() const { return plannerModel_.load(); }
    void setPlannerModel(PlannerModel model) { plannerModel_.store(model); }

    // Worker thread. The verdict, or the back end's error (noResponse for a reply without both the
    // conclusion and the explanation block; the transport's "cancelled" once the request's token is).
    ServerResult<VerificationResult> verify(const VerificationRequest& request) const;

private:
    // Base-64 JPEGs of the previous and the current state, captioned; missing ones are left out.
    std::vector<std::string> screenshots() const;

    std::atomic<ControlMode> mode_;
    std::atomic<PlannerModel> plannerModel_;
    std::shared_ptr<CriticEvidence> evidence_;
    CriticServices services_;
};

} // namespace kv::app
