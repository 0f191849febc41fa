#pragma once
// What the send path asks of the agents that run a task in a tab: the session agent (with its
// script runner, plan runner and memory), the vision-only agent, and the saved-action explainer.
// The agents live in layers above the tab model; the program hands the tab model an implementation
// and tests a double. The send path decides every setting; an implementation only builds and runs.

#include "app/browser/ControlMode.h"
#include "app/services/AgentOptions.h"
#include "app/services/StateInfo.h"
#include "app/services/server/SavedAction.h"
#include "platform/core/Cancellation.h"

#include <string>

namespace kv::app {

class BrowserTab;

// One task for the session agent, with everything the send path decided for it.
struct SessionRequest {
    std::string query;
    std::string context; // the conversation so far as text
    StateInfo state;     // the page as the task starts
    bool isInternalUser = false;
    bool enableAgent1 = true;
    System2AgentOption system2Option = System2AgentOption::orvane;
    bool allowSubtasks = false;
    bool use2LevelPlanner = false;
    bool alwaysRunAgent2 = false;
    AgentType agentType = AgentType::S0Planner;
    ControlMode controlMode = ControlMode::background;
    int maxSteps = 200;
    // The plan runner the session hands plans to.
    ControlMode planRunnerControlMode = ControlMode::background;
    int planRunnerMaxSteps = 200;
    // The script runner always acts in the background.
    ControlMode scriptRunnerControlMode = ControlMode::background;
};

// One task for the vision-only agent.
struct VisionRequest {
    std::string query;
    std::string context;
    ControlMode controlMode = ControlMode::background;
    bool allowSubtasks = false;
    bool useOrvane1 = false;
    int maxSteps = 200;
};

class AgentSessions {
public:
    virtual ~AgentSessions() = default;
    // Worker thread: builds the session agent and its runners on the tab and performs the task;
    // returns when the run ends or the token is cancelled.
    virtual void performSession(BrowserTab& tab, const SessionRequest& request,
                                const platform::CancellationToken& token) = 0;
    // Worker thread: runs the vision-only agent on the tab until it ends or the token is cancelled.
    virtual void runVisionAgent(BrowserTab& tab, const VisionRequest& request,
                                const platform::CancellationToken& token) = 0;
    // Main thread: shows the saved action in the tab's conversation.
    virtual void explainBestMatch(BrowserTab& tab, const SavedAction& action) = 0;
};

} // namespace kv::app
