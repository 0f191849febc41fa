#pragma once
// The send path as the program gives it to every Browser: the agents (the session agents with the
// vision-only agent and saved-action replays), the administrators' settings from the user
// defaults, the agent switches of the agent settings, the internal-user test of the sign-in
// manager, the address test of the chat input, the model a task needs, and the queue agent tasks
// run on.

#include "app/browser/SendPathEnvironment.h"
#include "llm/Configuration.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kv::app {

class AgentSettings;
class AuthenticationManager;

struct ShellSendPathParts {
    std::shared_ptr<AgentSessions> sessions;
    // Read when a task starts; both outlive every Browser.
    const AgentSettings* agentSettings = nullptr;
    const AuthenticationManager* authentication = nullptr;
    // Where the local back end reads the user's model, looked at as each task starts; none when a
    // remote back end plans (and in tests): tasks never wait for a model then.
    const llm::Configuration* modelConfiguration = nullptr;
};

std::shared_ptr<const SendPathEnvironment> makeShellSendPath(ShellSendPathParts parts);

// The chat's notice when a task cannot run because the local back end has no model to plan with;
// none when one is set up.
std::optional<std::string> missingModelNotice(const llm::Configuration& configuration);

// The agent switches as the agent settings hold them; the defaults without settings.
AgentSwitches agentSwitchesOf(const AgentSettings* settings);

} // namespace kv::app
