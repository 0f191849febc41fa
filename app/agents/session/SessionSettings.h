#pragma once
// What a session is made with, as its two creators decide it (a tab's agent task and a script's
// subtask), and which slower agent each system-2 option gives with which control mode and limits.

#include "app/browser/AgentSessions.h"
#include "app/browser/ControlMode.h"
#include "app/services/AgentOptions.h"

#include <optional>

namespace kv::app {

struct SessionSettings {
    bool isUserInternal = false;
    bool enableAgent1 = true;
    System2AgentOption system2Option = System2AgentOption::orvane;
    bool allowSubtasks = false;
    bool use2LevelPlanner = false;
    bool alwaysRunAgent2 = false;
    AgentType agentType = AgentType::S0Planner;
    ControlMode controlMode = ControlMode::background;
    // The step limit of the planner and the subtask executor.
    int maxSteps = 200;
    bool operator==(const SessionSettings&) const = default;
};

// A tab's agent task: everything as the send path decided it.
SessionSettings tabSessionSettings(const SessionRequest& request);
// A script's subtask: a worker with the background subtask executor, nothing else.
SessionSettings subtaskSessionSettings();

// The kinds of slower agent a session can hold.
enum class System2Kind { orvane, anthropic, subtaskExecutor, openAI };

// How the session builds its slower agent.
struct System2Construction {
    System2Kind kind = System2Kind::orvane;
    ControlMode controlMode = ControlMode::background;
    // The agent's own step limit: Orvane 30, OpenAI 5, the subtask executor the session's limit;
    // none for the Anthropic agent, which keeps its own.
    std::optional<int> maxSteps;
    AgentType agentType = AgentType::S0Worker;
    bool operator==(const System2Construction&) const = default;
};

// None for the option `none`.
std::optional<System2Construction> system2ConstructionOf(System2AgentOption option, ControlMode sessionMode,
                                                         int sessionMaxSteps);

} // namespace kv::app
