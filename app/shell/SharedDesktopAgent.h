#pragma once
// The agent library's shared agent, which runs desktop programs and the desktop agents, made over the
// program's own desktop the first time the agents open it: with the desktop planner runner as its
// Orvane0 loop and the graph-search agent as its Orvane loop, both asking the program's back end,
// and its models made from the user's model configuration (the back end's): the graph-search loop
// asks the model of Settings → Model when one is set up (DesktopAgentModels.h).
// Made before anything else asks for the shared agent, so that no caller meets one acting on nothing.

#include "agent/Core/AgentEnvironment.h"
#include "app/services/server/BackendContext.h"

#include <memory>

namespace kv::app {

// Once per process; later calls do nothing. Any thread.
void installSharedDesktopAgent(std::shared_ptr<agent::AgentEnvironment> environment,
                               const BackendContext& backend);

} // namespace kv::app
