/*
 * Turns a creator's decisions into plain values that a session is built from, without making any
 * agent. One function copies a tab's request and another gives the fixed settings of a script's
 * subtask. The third maps the chosen slower agent to its kind, control mode and limits, using the
 * session's own mode and step limit where the option doesn't fix them.
 */
#include "app/agents/session/SessionSettings.h"

namespace kv::app {

SessionSettings tabSessionSettings(const SessionRequest& request) {
    // A new settings field must be added here too: one that is left out compiles and silently
    // keeps its default. The names must also follow the order of the struct's declaration.
    return SessionSettings{.isUserInternal = request.isInternalUser,
                           .enableAgent1 = request.enableAgent1,
                           .system2Option = request.system2Option,
                           .allowSubtasks = request.allowSubtasks,
                           .use2LevelPlanner = request.use2LevelPlanner,
                           .alwaysRunAgent2 = request.alwaysRunAgent2,
                           .agentType = request.agentType,
                           .controlMode = request.controlMode,
                           .maxSteps = request.maxSteps};
}

SessionSettings subtaskSessionSettings() {
    return SessionSettings{.isUserInternal = false,
                           .enableAgent1 = true,
                           .system2Option = System2AgentOption::backgroundOrvane,
                           .allowSubtasks = false,
                           .use2LevelPlanner = false,
                           .alwaysRunAgent2 = false,
                           .agentType = AgentType::S0Worker,
                           .controlMode = ControlMode::background,
                           .maxSteps = 200};
}

// orvane, anthropic and s1worker follow the session's mode; backgroundOrvane and openAI run in the
// background even in a foreground session. With a session limit of 120, orvane still gets 30,
// while both subtask executor options get 120.
std::optional<System2Construction> system2ConstructionOf(System2AgentOption option, ControlMode sessionMode,
                                                         int sessionMaxSteps) {
    switch (option) {
    case System2AgentOption::orvane:
        return System2Construction{System2Kind::orvane, sessionMode, 30, AgentType::S0Worker};
    case System2AgentOption::anthropic:
        return System2Construction{System2Kind::anthropic, sessionMode, std::nullopt, AgentType::S0Worker};
    case System2AgentOption::backgroundOrvane:
        return System2Construction{System2Kind::subtaskExecutor, ControlMode::background, sessionMaxSteps,
                                   AgentType::S0Worker};
    case System2AgentOption::s1worker:
        return System2Construction{System2Kind::subtaskExecutor, sessionMode, sessionMaxSteps,
                                   AgentType::S0Worker};
    case System2AgentOption::openAI:
        return System2Construction{System2Kind::openAI, ControlMode::background, 5, AgentType::S0Worker};
    case System2AgentOption::none:
        return std::nullopt;
    }
    // Reached only by a value outside the enumerators, which then counts as no slower agent.
    return std::nullopt;
}

} // namespace kv::app
