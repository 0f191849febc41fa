#pragma once
// The graph-search agent loop: carries out one desktop task with a planner (the task as a queue of
// subtasks) and an executor (the next piece of KevoLang code for the current subtask and screen).
// Each step observes the focused window (its accessibility table and a PNG screenshot), takes the
// next subtask or replans after a failure, and runs the code through the agent. Finished subtasks
// keep their code, with element numbers replaced by element descriptions, for replay.
//
// It learns across tasks: a reflection per task goes into the lifelong-learning base and a summary
// per finished subtask into the subtask-experience base. The subtask updates run in step order on
// the agent's own serial queue, each on a snapshot taken when its step ended; reset() and the end
// of a run wait for them, so no update outlives the planner it was given.
//
// Runs are serialised; a program of a running task that asks for another graph-search run fails.

#include "agent/ActionSpace/Agent.h"
#include "agent/Experimental/Executor.h"
#include "agent/Experimental/GraphSearchServices.h"
#include "agent/Experimental/GroundingAgent.h"
#include "agent/Experimental/Option.h"
#include "agent/Experimental/Planner.h"
#include "platform/core/WorkQueue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::agent {

struct GraphSearchOptions {
    int maxNumSteps = 15;
    std::string directory = "Orvane/kb";
    // The planner's and executor's construction settings.
    PlannerOptions planner;
    ExecutorOptions executor;
};

class GraphSearchAgent : public AgentLoop {
public:
    static constexpr const char* nestedRunText =
        "A graph-search program cannot start another graph-search run.";
    static constexpr const char* apologyText = "Sorry, I'm unable to assist with this request";

    GraphSearchAgent(Agent& agent, GraphSearchServices services,
                     std::shared_ptr<GroundingAgent> groundingAgent, GraphSearchOptions options = {});
    ~GraphSearchAgent() override;

    // AgentLoop: the agent given must be the one the loop was made for.
    void reset(std::optional<int> maxNumSteps) override;
    std::shared_ptr<OutcomeV2> run(Agent& agent, const std::string& instruction) override;
    std::string generatedCode() const override { return doneTasksCode(); }

    // The information of this step and its code.
    std::pair<InfoDictionary, std::string> predict(const std::string& instruction,
                                                   const InfoDictionary& observation);
    void setFailureFeedback(const std::optional<std::string>& reason);
    // For each finished subtask "// name\n// info\n<code>\n", joined by line breaks.
    std::string doneTasksCode() const;
    void updateNarrativeMemory(const std::string& trajectory);

    // Read by tests between runs.
    const std::string& failureFeedback() const { return failure_feedback; }
    std::vector<Option> doneTasks() const;
    const Planner& planner() const { return *planner_; }

private:
    struct ExperienceUpdate {
        std::string status;
        std::string searchQuery;
        std::string subtask;
        std::string subtaskInfo;
        std::string executorPlan;
        std::shared_ptr<Planner> planner;
    };

    void print(std::string_view line) const { printLine(services_, line); }
    bool cancelled() const { return agent_.isCancelling.load(); }
    void rebuild();
    void resetLocked(std::optional<int> maxNumSteps);
    std::shared_ptr<OutcomeV2> runLocked(const std::string& instruction);
    InfoDictionary observe();
    void endWith(OutcomeType result);
    void updateSubtaskExperience(const ExperienceUpdate& update);
    void queueExperienceUpdate(const InfoDictionary& info);
    static std::string numberedSubtasks(const std::vector<Option>& subtasks);

    Agent& agent_;
    GraphSearchServices services_;
    std::shared_ptr<GroundingAgent> groundingAgent_;
    GraphSearchOptions options_;
    mutable std::mutex runMutex_;
    std::atomic<bool> executingProgram_{false};

    // Guarded by runMutex_.
    std::shared_ptr<Planner> planner_;
    std::unique_ptr<Executor> executor_;
    std::shared_ptr<OutcomeV2> outcome_;
    int numConsecutivePlanningFailureLimit = 2;
    int numConsecutivePlanningFailure = 0;
    bool replan = true;
    bool get_next_subtask = true;
    int step_count = 0;
    int turn_count = 0;
    std::string failure_feedback;
    bool send_action = false;
    mutable std::mutex doneMutex_; // guards done_tasks, which replay reads at any time
    std::vector<Option> done_tasks;
    std::string search_query;
    bool enable_reflection = true;
    std::vector<Option> subtasks;
    Option current_subtask;
    std::string subtask_status;
    std::string currentPlan;
    std::vector<std::string> subtaskCode;
    std::vector<std::string> actionHistory;

    // Touched only by the experience queue's jobs (and by reset once the queue is idle).
    std::string subtask_traj;
    // Last: its jobs finish before the rest goes.
    platform::WorkQueue experienceQueue_{
        {.kind = platform::WorkQueue::Kind::serial, .name = "kv-experience"}};
};

} // namespace kv::agent
