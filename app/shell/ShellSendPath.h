#pragma once
// The send path as the program gives it to every Browser: the agents (the session agents with the
// vision-only agent and saved-action replays), the administrators' settings from the user
// defaults, the agent switches of the agent settings, the internal-user test of the sign-in
// manager, the address test of the chat input, and the queue agent tasks run on.

#include "app/browser/SendPathEnvironment.h"

#include <functional>
#include <memory>

namespace kv::app {

class AgentSettings;
class AuthenticationManager;

struct ShellSendPathParts {
    std::shared_ptr<AgentSessions> sessions;
    // Read when a task starts; both outlive every Browser.
    const AgentSettings* agentSettings = nullptr;
    const AuthenticationManager* authentication = nullptr;
};

std::shared_ptr<const SendPathEnvironment> makeShellSendPath(ShellSendPathParts parts);

// The agent switches as the agent settings hold them; the defaults without settings.
AgentSwitches agentSwitchesOf(const AgentSettings* settings);

} // namespace kv::app
