#pragma once
// The desktop planner runner: carries out a task on the desktop by asking the planner service
// ("v1/planner/desktop") for JavaScript one iteration at a time, with the task, the current
// observation and the action history, and hands each reply to its execution environment until the
// environment reports an end or the iteration limit is reached. Installed as the agent's Orvane0
// loop (installDesktopRunner).
//
// Runs are serialised: a second run waits for the first. A run started from inside a running
// program of this runner (an "act" primitive asking for Orvane0) fails at once instead of resetting
// the environment in use.

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/Env.h"
#include "llm/LLMError.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kv::agent {

struct RunnerOptions {
    // Planner options read by key: "enableKnowledgeRetrieval", "model", "thinkingBudget".
    nlohmann::json agentConfig = nlohmann::json::object();
    AgentType agentType = AgentType::flatPolicy;
    int step = 0;
    int maxSteps = 15;
    bool debug = false;
};

// Posts a body to a path of the agent back end; the reply text or the error.
using SubtaskPlannerCall =
    std::function<llm::LLMResult<std::string>(nlohmann::json body, const std::string& path)>;

struct RunnerServices {
    EnvServices env;
    SubtaskPlannerCall callSubtaskPlanner;
};

// How a run learns of a Stop and reports one.
struct RunControl {
    std::function<bool()> isCancelling;
    // Marks the shared agent's outcome canceled.
    std::function<void()> markCanceled;
};

class Runner : public AgentLoop {
public:
    static constexpr long long imageMaxLength = 1'000'000;
    static constexpr const char* plannerPath = "v1/planner/desktop";
    static constexpr const char* nestedRunText = "A desktop runner program cannot start another desktop run.";

    Runner(RunnerOptions options, RunnerServices services);

    void reset(std::optional<int> maxSteps) override;
    // The planner's fourteen keys for one iteration, in order.
    nlohmann::ordered_json planBody(const std::string& query, const ObservationV2& observation,
                                    const std::string& actionHistory,
                                    const std::optional<std::string>& returnType,
                                    const std::optional<std::string>& topLevelPlanCode) const;
    llm::LLMResult<std::string> getPlan(const std::string& query, const ObservationV2& observation,
                                        const std::string& actionHistory,
                                        const std::optional<std::string>& returnType = std::nullopt,
                                        const std::optional<std::string>& topLevelPlanCode = std::nullopt);
    std::shared_ptr<OutcomeV2> run(const std::string& query, const RunControl& control);
    // The agent's loop: its isCancelling stops the run, its outcome is marked canceled.
    std::shared_ptr<OutcomeV2> run(Agent& agent, const std::string& instruction) override;
    // The replay code of every run since the runner was made, one entry per executed reply.
    std::string overallCode() const;
    std::string generatedCode() const override { return overallCode(); }

    int step() const;
    int maxSteps() const;
    // The environment; read it between runs only.
    const Env& env() const { return env_; }

private:
    std::shared_ptr<OutcomeV2> runLocked(const std::string& query, const RunControl& control);

    const RunnerOptions options_;
    const RunnerServices services_;
    mutable std::mutex runMutex_;
    Env env_;      // guarded by runMutex_
    int step_ = 0; // guarded by runMutex_
    int maxSteps_; // guarded by runMutex_
};

} // namespace kv::agent
