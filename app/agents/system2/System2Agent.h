#pragma once
// A system-2 agent works one task over many observe, decide and act steps in a tab. The session
// agent holds at most one, of the kind the setting System2AgentOption chooses, and starts its run
// through this interface without knowing the kind.
//
// A conformer is made for one message and dropped with it. The session's cancellation token is
// given to the conformer when it is made; cancelling it is the way to stop a run from outside.
// run blocks its (worker) thread until the agent has stopped and never throws; it refuses nothing,
// but must never be called on the main thread, where the main-actor work it waits for could not run.

#include "agent/Core/OutcomeV2.h"
#include "agent/Core/Value.h"
#include "app/agents/records/Transition.h"
#include "app/services/AgentOptions.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kv::app {

class ActionManager;

class System2Agent {
public:
    virtual ~System2Agent() = default;
    System2Agent(const System2Agent&) = delete;
    System2Agent& operator=(const System2Agent&) = delete;

    // The conversation of the tab the agent reports into.
    std::shared_ptr<ActionManager> actionManager() const {
        std::lock_guard lock(mutex_);
        return actionManager_;
    }
    void setActionManager(std::shared_ptr<ActionManager> manager) {
        std::lock_guard lock(mutex_);
        actionManager_ = std::move(manager);
    }
    System2AgentOption type() const { return type_.load(); }
    void setType(System2AgentOption type) { type_.store(type); }
    // Whether a run is in progress; each conformer says when it sets and clears it.
    bool isRunning() const { return isRunning_.load(); }
    void setIsRunning(bool running) { isRunning_.store(running); }

    // Carries out the task and returns when the agent has stopped. `query` is the task text,
    // `trajectory` the steps already taken for this message (may be empty), `arguments` a JSON object
    // of named extra inputs: a conformer reads only the entries it needs and must not assume that
    // any entry exists.
    virtual agent::OutcomePtr run(const std::string& query, const std::vector<Transition>& trajectory,
                                  const nlohmann::json& arguments) = 0;

protected:
    System2Agent(std::shared_ptr<ActionManager> actionManager, System2AgentOption type)
        : actionManager_(std::move(actionManager)), type_(type) {}

private:
    mutable std::mutex mutex_;
    std::shared_ptr<ActionManager> actionManager_; // guarded by mutex_
    std::atomic<System2AgentOption> type_;
    std::atomic<bool> isRunning_{false};
};

// What the session agent reports when it holds no system-2 agent: a failure with no messages, no
// return value and an empty type text.
inline agent::OutcomePtr noSystem2AgentOutcome() {
    return agent::OutcomeV2::make(agent::OutcomeType::failure);
}

// The arguments the session agent passes to every run.
inline nlohmann::json sessionRunArguments() {
    return nlohmann::json{{"returnType", "undefined"}, {"plannerCode", ""}};
}

} // namespace kv::app
